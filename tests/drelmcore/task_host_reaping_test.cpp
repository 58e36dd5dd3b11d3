// A host program that reaps any child, ignores SIGCHLD, reuses a pid or forks
// without exec: every task still gets its own status, the host keeps its own
// children, and the reaper never spins.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <linux/sched.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "drelmcore/TaskTestSupport.h"

using namespace drelmtest;

namespace {

// Whether a pidfd keeps the exit status of a process that someone else reaped
// (Linux 6.15 and later); without it such a task can only get -1.
bool pidfdsKeepExitStatus()
{
    struct {
        uint64_t mask, cgroupid;
        uint32_t ids[11];
        int32_t exitCode;
    } info{};
    constexpr uint64_t kExit = 1u << 3;
    pid_t pid = forkOwnChild(9, nullptr);
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    int status;
    ::waitpid(pid, &status, 0);
    info.mask = kExit;
    bool kept = pidfd >= 0 && ::ioctl(pidfd, _IOWR(0xFF, 11, decltype(info)), &info) == 0 && (info.mask & kExit)
        && WEXITSTATUS(info.exitCode) == 9;
    if (pidfd >= 0)
        ::close(pidfd);
    return kept;
}

#define SKIP_UNLESS_PIDFDS_KEEP_EXIT_STATUS()                                                                      \
    if (!pidfdsKeepExitStatus())                                                                                    \
    GTEST_SKIP() << "this kernel keeps no exit status with a pidfd (Linux 6.15 and later do): a task whose child " \
                    "someone else reaped gets -1"

double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time this process uses over a pause in which nothing should run: a
// spinning reaper takes most of it.
double processorSecondsWhileIdle()
{
    const double before = processorSeconds();
    std::this_thread::sleep_for(300ms);
    return processorSeconds() - before;
}

class ScopedSignalDisposition {
public:
    ScopedSignalDisposition(int signal, sighandler_t handler) : _signal(signal)
    {
        _previous = ::signal(signal, handler);
    }
    ~ScopedSignalDisposition() { ::signal(_signal, _previous); }

private:
    int _signal;
    sighandler_t _previous;
};

// Whether every thread of this process but the calling one waits in epoll_wait,
// as an idle reaper does. A fork copies the sanitizers' allocator locks as they
// stand (GCC's runtime takes none around a fork): one held by a reaper thread
// still starting stays held in the child, whose own reaper then never runs.
bool otherThreadsWaitForEvents()
{
    const std::string self = std::to_string(::gettid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        if (entry.path().filename() == self)
            continue;
        long call = -1;
        std::ifstream(entry.path() / "syscall") >> call;
        if (call != SYS_epoll_wait && call != SYS_epoll_pwait && call != SYS_epoll_pwait2)
            return false;
    }
    return true;
}

// sh -c "exit CODE"
struct ExitingTask {
    explicit ExitingTask(int code) : script("exit " + std::to_string(code)), code(code)
    {
        task = std::make_unique<RecordingTask>("/bin/sh", args);
    }
    std::string script;
    const char* args[4] = {"sh", "-c", script.c_str(), nullptr};
    int code;
    std::unique_ptr<RecordingTask> task;
};

// A child of the test with the given pid, which ends with 42 when `release` closes;
// with `ownSession`, it leads a session and group of its own. -1 with errno set (EPERM
// without CAP_SYS_ADMIN or CAP_CHECKPOINT_RESTORE).
pid_t forkOwnChildWithPid(pid_t pid, Pipe& release, bool ownSession = false)
{
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&pid);
    args.set_tid_size = 1;
    const long result = ::syscall(SYS_clone3, &args, sizeof args);
    if (result == 0) {
        // A copy of a process with threads: raw system calls only.
        ::syscall(SYS_close, release.writeEnd);
        if (ownSession)
            ::syscall(SYS_setsid);
        char c;
        ::syscall(SYS_read, release.readEnd, &c, 1);
        ::syscall(SYS_exit_group, 42);
    }
    return static_cast<pid_t>(result);
}

}  // namespace

TEST(ConcurrentTaskHostReaping, AHostThreadThatReapsAnyChildLeavesEveryTaskItsOwnStatus)
{
    SKIP_UNLESS_PIDFDS_KEEP_EXIT_STATUS();
    constexpr int kHostChildren = 3, kThreads = 4, kTasksPerThread = 12;
    Pipe release;
    std::map<pid_t, int> own;
    for (int i = 0; i < kHostChildren; ++i) {
        pid_t pid = forkOwnChild(40 + i, &release);
        ASSERT_GT(pid, 0);
        own[pid] = 40 + i;
    }
    std::mutex mutex;
    std::map<pid_t, int> reapedByHost;
    std::thread host([&] {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        int ownReaped = 0;
        while (ownReaped < kHostChildren && std::chrono::steady_clock::now() < deadline) {
            int status;
            pid_t pid = ::waitpid(-1, &status, 0);
            if (pid < 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            std::lock_guard lock(mutex);
            reapedByHost[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ownReaped += own.count(pid) ? 1 : 0;
        }
    });

    std::vector<std::unique_ptr<ExitingTask>> tasks;
    for (int i = 0; i < kThreads * kTasksPerThread; ++i)
        tasks.push_back(std::make_unique<ExitingTask>(1 + i));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t * kTasksPerThread; i < (t + 1) * kTasksPerThread; ++i)
                if (tasks[i]->task->launch() != 0)
                    ++failures;
        });
    for (auto& thread : threads)
        thread.join();
    for (auto& t : tasks)
        EXPECT_TRUE(t->task->waitUntilIdle());
    release.closeWrite();
    host.join();

    EXPECT_EQ(failures, 0);
    for (auto& t : tasks)
        EXPECT_EQ(t->task->exitStatus(), t->code) << "task " << t->script;
    for (auto [pid, code] : own)
        EXPECT_EQ(reapedByHost.count(pid) ? reapedByHost[pid] : -2, code) << "the host's own child " << pid;
}

TEST(TaskHostReaping, WithSigchldIgnoredEveryTaskStillGetsItsStatus)
{
    SKIP_UNLESS_PIDFDS_KEEP_EXIT_STATUS();
    ScopedSignalDisposition ignored(SIGCHLD, SIG_IGN);
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "reaped by waitForExit()" : "reaped by the reaper thread");
        ExitingTask exiting(3);
        ASSERT_EQ(exiting.task->launch(), 0) << std::strerror(errno);
        if (waiting)
            exiting.task->CTask::waitForExit();
        ASSERT_TRUE(exiting.task->waitUntilIdle());
        EXPECT_EQ(exiting.task->exitStatus(), 3);
    }
}

TEST(TaskHostReaping, APidReusedAfterTheHostReapedTheChildNeverHandsTheTaskAnotherStatus)
{
    // The reaper thread is held inside another task's on_exit() meanwhile, so that the host reaps first.
    std::atomic<bool> holding{false}, letGo{false};
    RecordingTask holder("/bin/true");
    holder.onExitAction = [&](int) {
        holding = true;
        eventually([&] { return letGo.load(); });
    };
    ASSERT_EQ(holder.launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    auto finishHolder = [&] {
        letGo = true;
        EXPECT_TRUE(holder.waitUntilIdle());
    };

    ExitingTask exiting(5);
    ASSERT_EQ(exiting.task->launch(), 0) << std::strerror(errno);
    const pid_t pid = exiting.task->pid();
    ASSERT_TRUE(eventually([&] { return probeChild(pid) == ChildState::zombie; }));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    Pipe release;
    const pid_t impostor = forkOwnChildWithPid(pid, release);
    if (impostor < 0) {
        const int error = errno;
        finishHolder();
        ASSERT_TRUE(exiting.task->waitUntilIdle());
        if (error == EPERM)
            GTEST_SKIP() << "making a process with a chosen pid needs CAP_SYS_ADMIN (run as root)";
        FAIL() << "clone3 with pid " << pid << ": " << std::strerror(error);
    }
    ASSERT_EQ(impostor, pid);

    finishHolder();
    ASSERT_TRUE(exiting.task->waitForExit());
    EXPECT_LT(processorSecondsWhileIdle(), 0.1) << "the reaper spins on the reused pid";
    EXPECT_EQ(exiting.task->exitStatus(), pidfdsKeepExitStatus() ? 5 : -1);
    release.closeWrite();
    ASSERT_EQ(::waitpid(impostor, &status, 0), impostor) << "the reaper took the host's new child";
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(TaskHostReaping, AProcessForkedWithoutExecLaunchesWithAReaperOfItsOwnAndLeavesTheParentsAlone)
{
    Pipe in;
    RecordingTask parents("/bin/cat");
    parents.stdinFd = in.readEnd;
    ASSERT_EQ(parents.launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually(otherThreadsWaitForEvents));

    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0) << std::strerror(errno);
    if (forked == 0) {
        ExitingTask exiting(4);
        int code = 1;
        if (exiting.task->launch() == 0)
            code = !exiting.task->waitForExit() ? 2 : exiting.task->exitStatus() == 4 ? 0 : 3;
        std::_Exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(forked, &status, 0), forked);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no launch, 2: no on_exit(), 3: a wrong status in the forked process";

    EXPECT_LT(processorSecondsWhileIdle(), 0.1) << "the parent's reaper spins on the forked process's child";
    in.closeWrite();  // cat ends
    ASSERT_TRUE(parents.waitForExit()) << "the parent lost its own task's end";
    EXPECT_EQ(parents.exitStatus(), 0);
}

TEST(TaskHostReaping, AFailedLaunchWhoseChildTheHostReapedKillsNoProcessThatGotItsPid)
{
    // post_fork() plays the host: it reaps the ended child and starts its own with the
    // same pid, in a group of its own, before the launch fails and kills what it started.
    Pipe release;
    pid_t impostor = -1;
    int impostorError = 0;
    RecordingTask task("/bin/true");
    task.postForkAction = [&](RecordingTask& self) {
        const pid_t pid = self.pid();
        if (!eventually([&] { return probeChild(pid) == ChildState::zombie; }))
            return EIO;
        int status;
        if (::waitpid(pid, &status, 0) != pid)
            return EIO;
        impostor = forkOwnChildWithPid(pid, release, true);
        impostorError = errno;
        return EPROTO;
    };
    EXPECT_EQ(task.launch(), -1);
    EXPECT_EQ(errno, EPROTO);
    if (impostor < 0) {
        if (impostorError == EPERM)
            GTEST_SKIP() << "making a process with a chosen pid needs CAP_SYS_ADMIN (run as root)";
        FAIL() << "clone3 with the child's pid: " << std::strerror(impostorError);
    }
    EXPECT_EQ(task.exitCount(), 1);
    release.closeWrite();
    int status = 0;
    ASSERT_EQ(::waitpid(impostor, &status, 0), impostor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "the host's child with the reused pid was killed";
}
