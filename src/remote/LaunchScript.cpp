/*
 * Assembles a script from up to three pieces and writes them in order to a new file that is
 * deleted again unless the work finishes. writeLaunchScript() asks profilePreamble() for the
 * shell's start-up text, passes each piece to ScriptFile::put() and calls keep() last. An
 * exception before that leaves the removal to ScriptFile's destructor.
 */
#include "LaunchScript.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drelm/drelmcore/ExecutableWriting.h"
#include "drelm/nimcore/Exception.h"

namespace drelm::remote {
namespace {

// "." rather than "source": dash, the /bin/sh of many systems, has no "source".
constexpr std::string_view kShPreamble
    = "\n if [ -e /etc/profile ]; then . /etc/profile; fi\nif [ -e ~/.profile ]; then . ~/.profile; fi\n\n";
constexpr std::string_view kCshPreamble = "\nif ( -e /etc/csh.login ) source /etc/csh.login\n"
                                          "if ( -e /etc/csh.cshrc ) source /etc/csh.cshrc\n"
                                          "if ( -e ~/.login ) source ~/.login\n"
                                          "if ( -e ~/.tcshrc ) source ~/.tcshrc\n"
                                          "if ( -e ~/.cshrc ) source ~/.cshrc\n\n";
constexpr std::string_view kBashPreamble = "\nif [ -e /etc/profile ]; then source /etc/profile;fi\n"
                                           "if [ -e ~/.bash_profile ]; then source ~/.bash_profile;fi\n"
                                           "if [ -e ~/.bash_login ]; then source ~/.bash_login;fi\n"
                                           "if [ -e ~/.profile ]; then source  ~/.profile;fi\n\n";

// Owns the descriptor and the file's name until keep(); a negative _fd means that nothing is left
// to close or unlink.
class ScriptFile {
public:
    explicit ScriptFile(const std::string& path)
        : _path(path)
    {
        // O_EXCL refuses an existing name, even a symbolic link, so discard() only ever unlinks a
        // path that this object created.
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (_fd < 0)
            nimcore::throwSystem(nimcore::kSystemCallExceptionType, errno, "failed to open file '%s'", path);
        // The creation mask may have taken bits away.
        if (::fchmod(_fd, 0700) != 0) {
            const int error = errno;
            // The destructor does not run when a constructor throws, so the file is removed here;
            // errno is saved first because close() and unlink() may change it.
            discard();
            nimcore::throwSystem(nimcore::kSystemCallExceptionType, error, "failed to open file '%s'", path);
        }
    }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;
    ~ScriptFile()
    {
        if (_fd >= 0)
            discard();
    }

    // One write() call; true when every byte went.
    bool put(std::string_view piece)
    {
        return ::write(_fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
    }
    void keep()
    {
        ::close(_fd);
        _fd = -1;
    }

private:
    void discard() noexcept
    {
        ::close(_fd);
        _fd = -1;
        ::unlink(_path.c_str());
    }

    // Only a reference: the caller's string must outlive this object, as discard() still needs it.
    const std::string& _path;
    int _fd;
};

} // namespace

std::string_view profilePreamble(const char* shell)
{
    if (!shell)
        return {};
    const std::string_view path(shell);
    if (path == "/bin/sh")
        return kShPreamble;
    if (path == "/bin/csh" || path == "/bin/tsh")
        return kCshPreamble;
    if (path == "/bin/bash")
        return kBashPreamble;
    return {};
}

void writeLaunchScript(const std::string& path, const char* shell, std::string_view commandLine)
{
    const std::string firstLine = "#!" + std::string(shell ? shell : "/bin/sh") + "\n";
    // A null shell runs under /bin/sh but gets no preamble, whereas an explicit "/bin/sh" gets
    // kShPreamble.
    const std::string preamble = shell && !profilePreamble(shell).empty() ? std::string(profilePreamble(shell)) + "\n" : "";
    // No child starts while the file is open for writing, so that none keeps a copy of
    // the descriptor that would make the kernel refuse to run the script (ETXTBSY).
    const CExecutableWriting writing;
    // Declared after `writing` and so destroyed before it: on a failure too, the descriptor is
    // closed before children may start again.
    ScriptFile file(path);
    bool complete = file.put(firstLine);
    if (complete && !preamble.empty())
        complete = file.put(preamble);
    if (complete)
        complete = file.put(commandLine);
    if (!complete)
        nimcore::throwParam("Failed to write command line to: %s", path);
    file.keep();
}

} // namespace drelm::remote
