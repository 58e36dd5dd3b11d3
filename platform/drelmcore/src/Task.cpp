#include "drelm/drelmcore/Task.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <string>
#include <unistd.h>

#include "ChildStartGate.h"
#include "Reaper.h"
#include "drelm/nimcore/UniqueFd.h"
#include "drelm/drelmcore/ConsoleLog.h"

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

// Everything the child needs, made before it starts: there it may only make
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

// In the child: the hook, the directory and the program. Returns only when the
// program could not be run, with the reason.
template <class OnExec>
int execChild(const ExecPlan& plan, OnExec& onExec) noexcept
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
    return error;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRELMCORE_COPIED_CHILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRELMCORE_COPIED_CHILD 1
#endif
#endif

// The child's stack, with a guard page below, so that an overflow faults instead of
// writing into other memory. Each launching thread keeps its own for its next
// launches: the child is done with it when clone() returns (it runs the program
// or is a copy), and its pages need no faulting in again.
class ChildStack {
public:
    static constexpr size_t kSize = 128 * 1024;

    // The calling thread's, or null with errno set when none could be mapped.
    static void* top() noexcept
    {
        thread_local ChildStack stack;
        if (!stack._base) {
            void* base = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (base == MAP_FAILED)
                return nullptr;
            stack._base = static_cast<char*>(base);
            ::mprotect(stack._base, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);
        }
        return stack._base + kSize;
    }

    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

private:
    ChildStack() = default;
    ~ChildStack()
    {
        if (_base)
            ::munmap(_base, kSize);
    }

    char* _base = nullptr;
};

// Every child starts with no exit signal (the low byte of the clone flags is 0), so
// that the host program's waitpid(-1) and SIGCHLD handling don't see it before it runs
// its program (from then on the kernel makes it a plain child); only its pidfd tells its end.
#ifdef DRELMCORE_COPIED_CHILD
// The sanitizers keep state of their own for every thread and stack, which a child
// sharing our memory would corrupt: under them the child is a copy, as from fork()
// (their clone() interceptor makes it safe), and a close-on-exec pipe tells when it
// runs the program or why it can't.
template <class OnExec>
struct CopiedStart {
    const ExecPlan& plan;
    OnExec& onExec;
    int reportFd;
};

template <class OnExec>
int copiedChildMain(void* argument) noexcept
{
    auto& start = *static_cast<CopiedStart<OnExec>*>(argument);
    const int error = execChild(start.plan, start.onExec);
    // Nothing is left to do if the parent can't be told: it then sees end of file and a child that ended.
    (void)!::write(start.reportFd, &error, sizeof error);
    ::_exit(127);
}

template <class OnExec>
Child startChild(const ExecPlan& plan, OnExec onExec)
{
    Child child;
    void* stack = ChildStack::top();
    int ends[2];
    if (!stack || ::pipe2(ends, O_CLOEXEC) != 0) {
        child.error = errno;
        return child;
    }
    UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    CopiedStart<OnExec> start{plan, onExec, writeEnd.get()};
    int pidfd = -1;
    if (int error = enterChildStart()) {
        child.error = error;
        return child;
    }
    const pid_t pid = ::clone(copiedChildMain<OnExec>, stack, CLONE_PIDFD, &start, &pidfd);
    const int error = errno;
    leaveChildStart();
    if (pid < 0) {
        child.error = error;
        return child;
    }

    child.pid = pid;
    child.pidfd.reset(pidfd);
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
    }
    return child;
}
#else
// The child shares our memory until it runs the program, as posix_spawn's does, so
// that none of the host program is copied: a fork costs more the bigger that is. The
// launching thread is suspended meanwhile; the other threads run on.
template <class OnExec>
struct SharedStart {
    const ExecPlan& plan;
    OnExec& onExec;
    sigset_t mask;   // the launching thread's, for the program
    int error = 0;   // set by a child that can't run the program
    bool left = false;  // set by a child that ran: it left the start gate
};

template <class OnExec>
int childMain(void* argument) noexcept
{
    // The descriptor table is ours now: executables may be written again.
    leaveChildStart();
    auto& start = *static_cast<SharedStart<OnExec>*>(argument);
    start.left = true;
    // The memory is the host program's: none of its signal handlers may run here.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL
            && action.sa_handler != SIG_IGN) {
            action = {};
            action.sa_handler = SIG_DFL;
            ::sigaction(signal, &action, nullptr);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
    start.error = execChild(start.plan, start.onExec);
    ::_exit(127);
}

template <class OnExec>
Child startChild(const ExecPlan& plan, OnExec onExec)
{
    Child child;
    void* stack = ChildStack::top();
    if (!stack) {
        child.error = errno;
        return child;
    }
    // Entered while signals still come, so that a launch waiting for a writer can be interrupted.
    if (int error = enterChildStart()) {
        child.error = error;
        return child;
    }
    SharedStart<OnExec> start{plan, onExec, {}};
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &start.mask);
    int pidfd = -1;
    const pid_t pid = ::clone(childMain<OnExec>, stack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD, &start, &pidfd);
    // The child shared our errno too: it is only read when there was no child.
    const int error = errno;
    // The child has run its program or ended by now; one killed before it ran left nothing.
    // One killed in the two instructions between its leaving and its flag is left for
    // twice: the count stops at zero, but may let a writer in during another start.
    if (!start.left)
        leaveChildStart();
    ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
    if (pid < 0) {
        child.error = error;
        return child;
    }
    child.pid = pid;
    child.pidfd.reset(pidfd);
    if (start.error) {
        child.error = start.error;
        child.exiting = true;
    }
    return child;
}
#endif

int sendSignal(int pidfd, int signal) noexcept
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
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
        markIdle();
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
        child = startChild(plan, [this] { return on_exec(); });
    _pid = child.pid;
    _pidfd = std::move(child.pidfd);
    _launchError = child.error;
    if (_pid > 0)
        _state.store(State::kRunning, std::memory_order_release);

    // Called after every on_fork() that let the launch go on, so that a subclass can
    // undo what it prepared; its result counts only while the launch is on track.
    int result = callHook("post_fork", [this] { return post_fork(); });
    int error = _launchError ? _launchError : result;
    if (!error) {
        // Set first: once watched, the task may be gone (deleted by its on_exit()) before watch() returns.
        _watchKey = _pidfd.get();
        if (!(error = reaper.watch(_pidfd, this)))
            return 0;
    }
    if (_pid > 0)
        finishChild(!child.exiting);
    else
        markIdle();
    return fail(error);
}

void CTask::finishChild(bool kill) noexcept
{
    if (kill) {
        // Through the pidfd: the host program may have reaped the child already
        // (waitpid(-1)), and its pid then names whatever process got it next. The child
        // leads a group of its own when on_exec() called setsid(); all of it goes, while
        // the child is there to keep its pid from being reused.
        if (sendSignal(_pidfd.get(), 0) == 0 && ::getpgid(_pid) == _pid)
            ::kill(-_pid, SIGKILL);
        sendSignal(_pidfd.get(), SIGKILL);
    }
    reportExit(reapChild(_pidfd.get(), true).value_or(-1));
    _pidfd.reset();
    markIdle();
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
    CReaper::instance().forget(this, _watchKey);
    markIdle();
}

void CTask::waitForExit() noexcept
{
    if (_state.load(std::memory_order_acquire) == State::kRunning)
        CReaper::instance().waitFor(this, _watchKey);
}

void CTask::setPath(const char* path)
{
    _path = path ? path : "";
}

const UserEntry* CTask::userEntry() const
{
    std::call_once(_userOnce, [this] { _user = effectiveUserEntry(); });
    return _user ? &*_user : nullptr;
}

const char* CTask::shell() const
{
    const UserEntry* entry = userEntry();
    return entry && !entry->shell.empty() ? entry->shell.c_str() : nullptr;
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
