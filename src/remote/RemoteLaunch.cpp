#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "CommandLine.h"
#include "Descriptor.h"
#include "Failure.h"
#include "LaunchScript.h"
#include "LoginDialogue.h"
#include "ReadGate.h"
#include "drelm/CMonitor.h"
#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/FileUtilities.h"

namespace drelm {
namespace {

using remote::closeDescriptor;

constexpr int kBusyAttempts = 20;

// The child puts its terminal and pipe onto 0, 1 and 2: ours must not be there already.
int aboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

[[noreturn]] void throwCall(const char* message)
{
    nimcore::throwSystem(nimcore::kSystemCallExceptionType, errno, "%s", message);
}

// The errno a caught failure stands for; never 0, which would read as success.
int causeOf(const std::exception_ptr& failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const nimcore::CException& e) {
        if (e.getError() > 0)
            return static_cast<int>(e.getError());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (...) {
    }
    return EIO;
}

} // namespace

void CRemoteTask::execute()
{
    remote::checkRequired(_command.get(), _host.get(), _user.get());
    if (_host) {
        remote::checkLoginName("host", _host->view());
        remote::checkLoginName("user", _user->view());
    }
    for (const char* const* entry = _remoteEnv; *entry; ++entry)
        remote::checkEnvironmentEntry(*entry);
    if (_shareConnection && _host)
        executeShared();
    else
        launchOrThrow();
}

void CRemoteTask::launchOrThrow()
{
    for (int attempt = 1;; ++attempt) {
        _launchCause = 0;
        if (launch() == 0)
            return;
        const int error = errno > 0 ? errno : (_launchCause ? _launchCause : EIO);
        // The library's own children never start while a script is open for writing, but
        // a child the host program forks meanwhile keeps a copy of that descriptor until it
        // executes, and the kernel refuses to run the script till then. Such a child is
        // gone in moments: a new script then runs.
        if (error != ETXTBSY || attempt == kBusyAttempts)
            nimcore::throwSystem(nimcore::kLaunchExceptionType, error, "failed to launch'");
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    }
}

int CRemoteTask::on_fork()
{
    if (const int base = CTask::on_fork())
        return base;
    bool locked = false;
    try {
        _completion.suspend();
        const nimcore::CStringRef commandLine = createCommandLine();
        _scriptURL = nullptr;
        CURLRef url(new CURL(nimcore::FileUtilities::generateTemporaryFileName(nullptr, nullptr), false));
        const nimcore::CStringRef path = url->getFileSystemPath(0);
        if (!path)
            nimcore::throwParam("temporary path %@ is no local file path", url->getString(false));
        remote::writeLaunchScript(path->str(), shell(), commandLine->view());
        _scriptURL = url;
        setPath(path->getCharPtr());
        shutTerminal();
        _mutex->lock();
        remote::ReadGate(_readGate).lock();
        _writeMutex->lock();
        locked = true;
        eventfd_t ended;
        ::eventfd_read(_exited.get(), &ended);  // the last child's
        openTerminal();
        return 0;
    } catch (...) {
        _launchCause = causeOf(std::current_exception());
    }
    if (locked) {
        closeDescriptors();
        unlockTask();
    }
    removeLaunchScript();
    return -1;
}

void CRemoteTask::openTerminal()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throwCall("pipe failed'");
    _pipe[0] = ends[0];
    _pipe[1] = ends[1];
    if ((_pipe[0] = aboveStandardDescriptors(_pipe[0])) < 0 || (_pipe[1] = aboveStandardDescriptors(_pipe[1])) < 0)
        throwCall("pipe failed'");
    // Our end only: every wait for output is a poll that closeTerminal() can end.
    if (::fcntl(_pipe[0], F_SETFL, O_NONBLOCK) != 0)
        throwCall("pipe failed'");

    // Made close-on-exec from the start, so that no task launched meanwhile on another thread inherits them.
    // Non-blocking, so that every wait for room in the terminal is a poll that closeTerminal() can end.
    _ptyMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (_ptyMaster < 0 || (_ptyMaster = aboveStandardDescriptors(_ptyMaster)) < 0 || ::unlockpt(_ptyMaster) != 0)
        throwCall("failed to open tty'");
    _ptySlave = ::ioctl(_ptyMaster, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_ptySlave < 0 || (_ptySlave = aboveStandardDescriptors(_ptySlave)) < 0)
        throwCall("failed to open tty'");

    termios settings;
    if (::tcgetattr(_ptySlave, &settings) != 0)
        throwCall("tcgetattr failed'");
    settings.c_iflag &= ~PARMRK;
    if (::tcsetattr(_ptySlave, TCSANOW, &settings) != 0)
        throwCall("tcsetattr failed'");
}

int CRemoteTask::on_exec()
{
    // Async-signal-safe calls only. Every descriptor is above 2, so each dup2 makes
    // a new one without the close-on-exec flag.
    ::close(_ptyMaster);
    ::setsid();
    ::dup2(_ptySlave, 0);
    ::close(_ptySlave);
    ::ioctl(0, TIOCSCTTY, 0);
    ::close(_pipe[0]);
    ::dup2(_pipe[1], 1);
    ::dup2(_pipe[1], 2);
    ::close(_pipe[1]);
    return 0;
}

int CRemoteTask::post_fork()
{
    int result = CTask::post_fork();
    if (result == 0) {
        try {
            // Now only the child holds the write end: its end gives the end of the output.
            closeDescriptor(_pipe[1]);
            result = login();
            if (result == 0)
                openOutput();
        } catch (...) {
            result = causeOf(std::current_exception());
        }
    } else if (pid() <= 0) {
        // No child, so no on_exit() to remove the script.
        removeLaunchScript();
    }
    unlockTask();
    return result;
}

int CRemoteTask::login()
{
    // Before the login, which may leave the first output in it.
    if (!_outputBuffer)
        _outputBuffer = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
    remote::OutputBytes output { _outputBuffer.get(), kOutputBufferSize };
    const remote::LoginChannels channels { _ptyMaster, _pipe[0], pidfd(), _closing.get() };
    const auto deadline = _loginDeadline != std::chrono::steady_clock::time_point {} ? _loginDeadline : loginDeadline();
    const std::string_view user = _user ? _user->view() : std::string_view();
    int result = 0;
    if (_hostType == kHostPasswordLogin) {
        const remote::LoginAnswer answer { _host ? _host->view() : std::string_view(), user,
            _password ? _password->view() : std::string_view(), _shareConnection && _host };
        result = remote::passwordLogin(channels, answer, deadline, output);
    } else if (_host) {
        result = remote::markerLogin(channels, user, deadline, output);
    }
    _outputStart = output.start;
    _outputEnd = output.end;
    return result;
}

std::chrono::steady_clock::time_point CRemoteTask::loginDeadline() const
{
    return std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(_loginTimeout));
}

void CRemoteTask::openOutput()
{
    _output = ::fdopen(_pipe[0], "r");
    if (!_output)
        remote::throwParamWithError(errno, "Failed to open file from pipe: %d", _pipe[0]);
    _outputEnded = false;
}

void CRemoteTask::on_exit(int status)
{
    CTask::on_exit(status);
    ::eventfd_write(_exited.get(), 1);
    removeLaunchScript();
    endSharedSession();
    _status.store(status);
    _completion.notify();
}

void CRemoteTask::removeLaunchScript() noexcept
{
    if (!_scriptURL)
        return;
    try {
        if (const nimcore::CStringRef path = _scriptURL->getFileSystemPath(0))
            ::unlink(path->getCharPtr());
    } catch (...) {
    }
    // Forgotten once removed, so that no later removal takes a file made under the name since.
    _scriptURL = nullptr;
}

void CRemoteTask::unlockTask() noexcept
{
    _writeMutex->unlock();
    remote::ReadGate(_readGate).unlock();
    _mutex->unlock();
}

void CRemoteTask::closeTerminal()
{
    _closeCalls.fetch_add(1);
    shutTerminal();
}

void CRemoteTask::shutTerminal()
{
    // A read waiting for output holds the read lock: it sees this, returns, and lets go.
    ::eventfd_write(_closing.get(), 1);
    CMonitor task(_mutex);
    remote::ReadGate gate(_readGate);
    const std::lock_guard reading(gate);
    CMonitor writing(_writeMutex);
    closeDescriptors();
    // Takes back this call's signal only: another closeTerminal() may still wait for the read lock.
    eventfd_t signal;
    ::eventfd_read(_closing.get(), &signal);
}

void CRemoteTask::closeDescriptors() noexcept
{
    closeDescriptor(_ptyMaster);
    if (_ptySlave >= 0) {
        if (_output) {
            // fclose closes the read end too.
            ::fclose(_output);
            _output = nullptr;
            _pipe[0] = -1;
        }
        closeDescriptor(_ptySlave);
    }
    closeDescriptor(_pipe[0]);
    closeDescriptor(_pipe[1]);
}

} // namespace drelm
