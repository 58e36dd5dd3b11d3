#include "drelmcore/Task.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Reaper.h"
#include "nimcore/UniqueFd.h"
#include "drelmcore/ConsoleLog.h"
#include "drelmcore/UserEntry.h"

namespace drelm {

using nimcore::UniqueFd;

namespace {

int fail(int error) noexcept
{
    errno = error;
    return -1;
}

void logUncaught(const char* hook, const char* what) noexcept
{
    try {
        CFUtil::LogToConsole((std::string("CTask::") + hook + ": uncaught exception: " + what).c_str());
    } catch (...) {
    }
}

// A hook that throws counts as one that returned ECANCELED.
template <class Hook>
int callHook(const char* name, Hook hook) noexcept
{
    try {
        return hook();
    } catch (const std::exception& e) {
        logUncaught(name, e.what());
    } catch (...) {
        logUncaught(name, "unknown");
    }
    return ECANCELED;
}

// Everything the child needs, made before the fork: there it may only make
// async-signal-safe calls.
struct ExecPlan {
    const char* path;
    const char* const* argv;
    const char* const* envp;
    const char* directory;
};

struct Child {
    pid_t pid = -1;
    UniqueFd pidfd;
    int error = 0;
    bool exiting = false;  // it reported a failure and ends by itself
};

template <class OnExec>
[[noreturn]] void runChild(const ExecPlan& plan, int errorPipe, OnExec& onExec) noexcept
{
    int error;
    try {
        error = onExec();
    } catch (...) {
        error = ECANCELED;
    }
    if (!error && plan.directory && ::chdir(plan.directory) != 0)
        error = errno;
    if (!error) {
        ::execve(plan.path, const_cast<char* const*>(plan.argv), const_cast<char* const*>(plan.envp));
        error = errno;
    }
    // Nothing is left to do if the parent can't be told: it then sees end of file and a child that ended.
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

// Forks and waits until the child runs the program or has reported why it can't:
// the error pipe closes on a successful execve.
template <class OnExec>
Child forkChild(const ExecPlan& plan, OnExec onExec)
{
    Child child;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        child.error = errno;
        return child;
    }
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    pid_t pid = ::fork();
    if (pid < 0) {
        child.error = errno;
        return child;
    }
    if (pid == 0)
        runChild(plan, writeEnd.get(), onExec);

    child.pid = pid;
    writeEnd.reset();
    int reported = 0;
    ssize_t count;
    do
        count = ::read(readEnd.get(), &reported, sizeof reported);
    while (count < 0 && errno == EINTR);
    if (count == sizeof reported) {
        child.error = reported;
        child.exiting = true;
    } else if (count != 0) {
        child.error = count < 0 ? errno : EIO;
    } else {
        child.pidfd.reset(openPidfd(pid));
        if (!child.pidfd)
            child.error = errno;
    }
    return child;
}

std::optional<std::string> loginShell()
{
    auto entry = effectiveUserEntry();
    if (!entry || entry->shell.empty())
        return std::nullopt;
    return std::move(entry->shell);
}

}  // namespace

CTask::CTask(const char* path, const char* const* arguments, const char* const* environment, const char* directory)
{
    setPath(path);
    if (arguments)
        _arguments.emplace(0).addArgs(arguments);
    if (environment)
        _environment.emplace(0).addArgs(environment);
    if (directory)
        _directory = directory;
}

CTask::~CTask()
{
    forgetChild();
}

int CTask::launch()
{
    CReaper& reaper = CReaper::instance();
    if (int error = reaper.start())
        return fail(error);
    State expected = State::kIdle;
    if (!_state.compare_exchange_strong(expected, State::kLaunching, std::memory_order_acq_rel))
        return fail(EBUSY);
    _pid = -1;
    _launchError = 0;
    if (int result = callHook("on_fork", [this] { return on_fork(); })) {
        _state.store(State::kIdle, std::memory_order_release);
        return fail(result);
    }

    // Made after on_fork(), which may set the path.
    const char* pathOnly[] = {_path.c_str(), nullptr};
    const char* const* environment = environ;
    if (_environment)
        environment = *_environment;
    ExecPlan plan{_path.c_str(), _arguments ? *_arguments : pathOnly, environment,
                  _directory ? _directory->c_str() : nullptr};
    Child child;
    if (_path.empty())
        child.error = EINVAL;
    else
        child = forkChild(plan, [this] { return on_exec(); });
    _pid = child.pid;
    _launchError = child.error;
    if (_pid > 0)
        _state.store(State::kRunning, std::memory_order_release);

    // Called after every on_fork() that let the launch go on, so that a subclass can
    // undo what it prepared; its result counts only while the launch is on track.
    int result = callHook("post_fork", [this] { return post_fork(); });
    int error = _launchError ? _launchError : result;
    if (!error)
        error = reaper.watch(_pid, std::move(child.pidfd), this);
    if (!error)
        return 0;
    if (_pid > 0)
        finishChild(!child.exiting);
    else
        _state.store(State::kIdle, std::memory_order_release);
    return fail(error);
}

void CTask::finishChild(bool kill) noexcept
{
    if (kill) {
        // Neither the pid nor a group led by it can be reused yet: the child is unreaped.
        // It leads a group of its own when on_exec() called setsid(); all of it goes.
        if (::getpgid(_pid) == _pid)
            ::kill(-_pid, SIGKILL);
        ::kill(_pid, SIGKILL);
    }
    reportExit(reapChild(_pid, true).value_or(-1));
    markEnded();
}

void CTask::reportExit(int status) noexcept
{
    callHook("on_exit", [&] {
        on_exit(status);
        return 0;
    });
}

void CTask::forgetChild() noexcept
{
    if (_state.load(std::memory_order_acquire) != State::kRunning)
        return;
    CReaper::instance().forget(this, _pid);
    _state.store(State::kIdle, std::memory_order_release);
}

void CTask::setPath(const char* path)
{
    _path = path ? path : "";
}

const char* CTask::shell() const
{
    std::call_once(_shellOnce, [this] { _shell = loginShell(); });
    return _shell ? _shell->c_str() : nullptr;
}

int CTask::on_fork()
{
    return 0;
}

int CTask::on_exec()
{
    return 0;
}

int CTask::post_fork()
{
    return _launchError;
}

void CTask::on_exit(int)
{
}

}  // namespace drelm
