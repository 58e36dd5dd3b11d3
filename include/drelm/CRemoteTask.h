#pragma once
// One shell command run as a child process, on this machine or, when a host is
// set, on another one through the ssh client. The child's standard input is a
// pseudo-terminal (so that the task can answer ssh's password prompt), its
// standard output and error one pipe, which the caller reads line by line.
//
// Each launch writes a launch script (the user's shell, its login-profile
// preamble, the command line) to a fresh temporary file that only the owner
// may read, and removes it once the child has ended or the launch failed.
//
//   CSharedObjectRef<CRemoteTask> task(new CRemoteTask);
//   task->setHost(CRemoteTask::kHostPasswordLogin, CSTR("build-host"));
//   task->setUser(CSTR("render"), password);
//   task->setCommand(CSTR("make"), CSTR("-j8"));
//   task->execute();                       // throws on failure
//   long size = 4096;
//   while (auto line = task->read(size)) { ...; size = 4096; }
//   int status = task->waitForCompletion();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "drelm/nimcore/Export.h"
#include "drelm/CCondition.h"
#include "drelm/drelmcore/ArgsBuilder.h"
#include "drelm/drelmcore/Task.h"
#include "drelm/nimcore/Buffer.h"
#include "drelm/nimcore/Mutex.h"
#include "drelm/nimcore/String.h"
#include "drelm/nimcore/URL.h"
#include "drelm/nimcore/UniqueFd.h"

namespace drelm {

class DRELM_EXPORT CRemoteTask : public CTask, public virtual nimcore::CSharedObject {
public:
    // Any other value is stored as given and behaves like kHostNone: no password
    // dialogue. With a host set, the launch still waits (within the login timeout)
    // for the marker line, which read() then returns first.
    enum EHostType : int32_t {
        kHostNone = 0,
        kHostPasswordLogin = 2, // answer ssh's password prompt, then expect the login marker
    };

    // Results of a failed login through ssh, carried by execute()'s exception.
    static constexpr int kLoginFailed = 997; // no prompt, no marker, the child ended or time ran out
    static constexpr int kHostUnknown = 998; // the terminal showed something other than a password prompt
    // The server refused the password, or, for a host type without the password
    // dialogue, asked for one.
    static constexpr int kPermissionDenied = 999;
    // Echoed first through ssh: the dialogue of kHostPasswordLogin consumes it, for
    // the other host types it is the first line read.
    static constexpr const char* kLoginMarker = "velmora_loggedin";

    CRemoteTask();
    ~CRemoteTask() override;

    // A null host stores kHostNone and keeps the earlier host.
    void setHost(EHostType hostType, const nimcore::CStringRef& host);
    // Each one that is not null replaces the stored value.
    void setUser(const nimcore::CStringRef& user, const nimcore::CStringRef& password);
    void setWorkingDirectory(const nimcore::CStringRef& directory);
    void setPreflightScript(const nimcore::CStringRef& script);
    void setCommand(const nimcore::CStringRef& command, const nimcore::CStringRef& arguments);
    // Replaces the environment entries (NAME=value) with those of a null-terminated array; null empties them.
    void setRemoteEnv(const char* const* environment);
    // How long a login through ssh may take, from the launch to the marker line; 30
    // seconds by default. Values above 30 days count as 30 days.
    void setLoginTimeout(double seconds);
    // Off by default. On, tasks to the same user and host share one ssh connection
    // (OpenSSH's ControlMaster): the first logs in as always and leaves a master
    // connection, the later ones (also on other threads, at the same time) run over
    // it without a login. The master ends `idleSeconds` (1 to 86400) after its last
    // session ended, as the first task set it, and when the program ends; one that
    // died is replaced by a fresh login. Its socket lives in a directory that only
    // the user may enter: $XDG_RUNTIME_DIR, $TMPDIR or /tmp, then drelm-ssh-UID.
    // A master runs at most 10 of this program's tasks at once (sshd's default
    // MaxSessions); more at once to the same user and host go to a second master,
    // and so on. A task whose session a master refuses (one full of other
    // programs' sessions, a server that allows fewer) fails with 997 alone.
    static constexpr int kSharedConnectionIdleSeconds = 60;
    void setConnectionSharing(bool share, int idleSeconds = kSharedConnectionIdleSeconds);

    // The preflight script as one line of "; "-separated commands, or null. A line
    // that opens a body, a pipe or a list ("then", "do", "{", "|", "&&", "&", ...),
    // or a case pattern, is joined to the next with one space instead; a comment
    // that ends a line followed by another is left out.
    nimcore::CStringRef inlinePreflightScript();
    // The command line the launch script runs.
    nimcore::CStringRef createCommandLine();

    // Launches; throws a CException of type 255 with the failure's error number
    // (997, 998 or 999 for a failed password login), or a CParamException /
    // CNullPointerException for settings that cannot be launched.
    void execute();
    // Closes the terminal, the output stream and the pipe. A read() waiting on
    // another thread returns the end of the output at once; a write() waiting there
    // for room in the terminal throws; an execute() still logging in there fails
    // at once with 997.
    void closeTerminal();

    // One line of output in a new buffer of `size` bytes (2 to INT_MAX), `size`
    // set to its length; at the end of the output null and 0. Before a launch
    // null with `size` unchanged. A longer line comes in pieces of size - 1.
    nimcore::CBufferRef read(long& size);
    // Sends the bytes to the child's terminal, waiting for room as the child reads
    // (until it ends or the terminal is closed); throws unless all were written.
    // Goes through while another thread waits in read().
    void write(const nimcore::CBufferRef& data);
    // The last recorded exit status (9999 before any end), without waiting.
    int status();
    // Waits for the child's end if it runs, then returns its exit status.
    int waitForCompletion();

protected:
    int on_fork() override;
    int on_exec() override;
    int post_fork() override;
    void on_exit(int status) override;

private:
    void launchOrThrow();
    void executeShared();
    void endSharedSession() noexcept;
    [[noreturn]] void failLogin(); // a shared launch that ran out of time: 997
    void openTerminal();
    void closeDescriptors() noexcept;
    void shutTerminal(); // closeTerminal() without counting it as the caller's
    void removeLaunchScript() noexcept;
    void unlockTask() noexcept;
    int login();
    std::chrono::steady_clock::time_point loginDeadline() const; // the login timeout from now
    void openOutput();
    bool fillOutput() noexcept;
    nimcore::CBufferRef lineBuffer(long size);

    EHostType _hostType = kHostNone;
    nimcore::CStringRef _host;
    nimcore::CStringRef _user;
    nimcore::CStringRef _password;
    nimcore::CStringRef _workingDirectory;
    nimcore::CStringRef _preflightScript;
    nimcore::CStringRef _command;
    nimcore::CStringRef _arguments;
    CURLRef _scriptURL;
    // The task lock, the read lock (read(), see remote::ReadGate) and the write lock
    // (write()); a launch and closeTerminal take all three, in this order, so that
    // nothing uses a descriptor another closes.
    nimcore::CSharedObjectRef<nimcore::CMutex> _mutex;
    std::atomic<uint32_t> _readGate { 0 };
    nimcore::CSharedObjectRef<nimcore::CMutex> _writeMutex;
    int _ptyMaster = -1;
    int _ptySlave = -1;
    FILE* _output = nullptr;
    int _pipe[2] = { -1, -1 };
    CCondition _completion { false };
    std::atomic<int> _status { 9999 };
    CArgsBuilder _remoteEnv { 10 };

    double _loginTimeout = 30.0;
    // Set by a shared launch, whose wait for another task's login counts against the same time;
    // otherwise (the epoch) the login's time starts when it does.
    std::chrono::steady_clock::time_point _loginDeadline {};
    bool _shareConnection = false;
    int _sharedIdleSeconds = kSharedConnectionIdleSeconds;
    // While a launch over a shared connection writes its script: the master's socket.
    std::string _sharedSocket;
    // The count of sessions over that master, one of which this task's child holds until it ends.
    std::atomic<std::atomic<int>*> _sharedSession { nullptr };
    int _launchCause = 0; // why on_fork() failed, for execute()
    // read() splits lines itself from the pipe's read end, which _output owns:
    // no stdio copy, scan or lock per line.
    static constexpr size_t kOutputBufferSize = 64 * 1024;
    std::unique_ptr<char[]> _outputBuffer;
    size_t _outputStart = 0; // the unread bytes are [_outputStart, _outputEnd)
    size_t _outputEnd = 0;
    bool _outputEnded = false; // end of the output or an error: nothing more is read
    // Counts the closeTerminal() calls under way, each from its start until it has closed:
    // readable while one is, which ends a read waiting for output.
    nimcore::UniqueFd _closing;
    // Readable once the child has ended, until the next launch: ends a write that
    // waits for room, since our end of the terminal keeps it open after the child.
    nimcore::UniqueFd _exited;
    // The closeTerminal() calls so far: one during a shared launch's wait for
    // another task's login ends that wait.
    std::atomic<unsigned> _closeCalls { 0 };
    nimcore::CBufferRef _lineBuffer; // the last line's, see lineBuffer()
};

using CRemoteTaskRef = nimcore::CSharedObjectRef<CRemoteTask>;

} // namespace drelm
