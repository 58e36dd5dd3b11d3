// The one reaper thread: it takes only its own children, leaks nothing into
// them, and reports every end once, also under concurrent launches.

#include <gtest/gtest.h>

#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "drelm/drelmcore/ConsoleLog.h"
#include "drelmcore/TaskTestSupport.h"

using namespace drelmtest;

// Both children stay zombies until the waitpid() calls at the end collect them. A reaper that
// waited for any child, rather than for its own, would take their status first, and those calls
// would fail.
TEST(TaskReaper, LeavesTheHostProgramsOwnChildrenAlone)
{
    // One ends before the reaper has work to do, one while it watches a task.
    pid_t early = forkOwnChild(7, nullptr);
    ASSERT_GT(early, 0);
    ASSERT_TRUE(eventually([&] { return probeChild(early) == ChildState::zombie; }));
    for (int i = 0; i < 3; ++i) {
        RecordingTask task("/bin/true");
        ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
        ASSERT_TRUE(task.waitUntilIdle());
    }

    Pipe release, in;
    pid_t late = forkOwnChild(9, &release);
    ASSERT_GT(late, 0);
    release.closeWrite();
    RecordingTask task("/bin/cat");
    task.stdinFd = in.readEnd;
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return probeChild(late) == ChildState::zombie; }));
    in.closeWrite();
    ASSERT_TRUE(task.waitUntilIdle());

    for (auto [pid, code] : {std::pair{early, 7}, std::pair{late, 9}}) {
        int status = 0;
        // Both are known zombies by now, so waitpid() does not block. The codes differ, 7 and 9,
        // so a status mixed up between the two would show.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << "the layer reaped the host's child " << pid;
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);
    }
}

TEST(TaskReaper, LaunchedChildInheritsNoDescriptorOfTheLayer)
{
    // Another task's child runs meanwhile, so that its pidfd is open too.
    Pipe holdIn;
    RecordingTask other("/bin/cat");
    other.stdinFd = holdIn.readEnd;
    ASSERT_EQ(other.launch(), 0) << std::strerror(errno);

    Pipe out;
    // $$ is the shell's own pid, so the listing leaves out the descriptor ls opens to read the
    // directory. The closing true keeps the shell from replacing itself with ls, which would then
    // run under that very pid.
    const char* args[] = {"sh", "-c", "ls /proc/$$/fd; true", nullptr};
    RecordingTask task("/bin/sh", args);
    task.stdoutFd = out.writeEnd;
    std::set<int> inheritable;  // what the test process lets every child inherit anyway
    std::set<int> layers;       // what appeared in the launch, before the child ran
    std::set<int> before;
    task.onForkAction = [&](RecordingTask&) {
        // The snapshot separates what is open at this point from what the launch adds after it; of
        // the former, only descriptors without FD_CLOEXEC may turn up in the child.
        before = openDescriptorSet();
        for (int fd : before)
            if (fd > 2 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC))
                inheritable.insert(fd);
    };
    task.postForkAction = [&](RecordingTask&) {
        for (int fd : openDescriptorSet())
            if (fd > 2 && !before.count(fd)) {
                layers.insert(fd);
                EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " is not close-on-exec";
            }
        return 0;
    };
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    // A pipe ends only when its last write end is closed. With the test's own copy still open,
    // reading to the end would never finish.
    out.closeWrite();
    std::string listing = out.readAll();
    ASSERT_TRUE(task.waitForExit());
    EXPECT_FALSE(layers.empty()) << "the launch opened no descriptor of its own, so this proves nothing";

    std::istringstream lines(listing);
    std::set<int> seen;
    for (std::string line; std::getline(lines, line);)
        seen.insert(std::stoi(line));
    // erase() returns 1 if the number was there, so this checks the standard three and takes them
    // out, leaving in seen only what must be in inheritable.
    for (int fd : {0, 1, 2})
        EXPECT_EQ(seen.erase(fd), 1u) << "standard descriptor " << fd << " missing";
    for (int fd : seen)
        EXPECT_TRUE(inheritable.count(fd)) << "the child inherited descriptor " << fd;

    holdIn.closeWrite();
    EXPECT_TRUE(other.waitUntilIdle());
}

TEST(TaskReaperDeathTest, WithoutPidfdsLaunchFailsAtOnceWithENOSYS)
{
    // A fresh process in which pidfd_open() fails as on a kernel older than 5.3.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The filter cannot be taken off again once installed, so it must stay confined to the death
    // test's process. Each failed step has its own exit code, 2 to 5, which tells from the status
    // where the run stopped.
    auto run = [] {
        // Loads the system call number and compares it: pidfd_open goes on to the next statement
        // and gets ENOSYS, anything else skips one statement and is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // Without no_new_privs an unprivileged process may not install a filter. The filter binds
        // the calling thread and the threads started from it afterwards, so it has to be in place
        // before launch().
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            std::_Exit(2);
        std::string logged;
        drelm::CFUtil::setConsoleSink([&](std::string_view line) { logged += line; });
        RecordingTask task("/bin/true");
        if (task.launch() != -1 || errno != ENOSYS)
            std::_Exit(3);
        if (!task.events().empty())
            std::_Exit(4);
        if (logged.find("pidfd_open failed") == std::string::npos || logged.find("Linux 5.4") == std::string::npos)
            std::_Exit(5);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(ConcurrentTaskLaunch, ManyChildrenFromSeveralThreadsAreEachReportedOnce)
{
    constexpr int kThreads = 4, kTasksPerThread = 13, kRounds = 2;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int i = 0; i < kThreads * kTasksPerThread; ++i)
        tasks.push_back(std::make_unique<RecordingTask>("/bin/true"));

    for (int round = 1; round <= kRounds; ++round) {
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Thread t has its own slice of 13 tasks: t = 2 launches 26 to 38. No task is
                // launched from two threads at once.
                for (int i = 0; i < kTasksPerThread; ++i)
                    if (tasks[t * kTasksPerThread + i]->launch() != 0)
                        ++failures;
            });
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(failures, 0);
        for (auto& task : tasks) {
            // The next round launches the same objects again, so each must have reported this end
            // and come to rest first.
            ASSERT_TRUE(task->waitForExit(round));
            ASSERT_TRUE(task->waitUntilIdle());
        }
    }
    for (auto& task : tasks) {
        EXPECT_EQ(task->exitCount(), kRounds);
        EXPECT_EQ(task->exitStatus(), 0);
    }
}

TEST(ConcurrentTaskLaunch, WaitingThreadsAndTheReaperThreadReportEveryEndOnce)
{
    // Half the waits begin at once (the waiting thread reaps), half after the reaper
    // thread's on_exit() (waitForExit() then waits for it to return); each launch follows
    // the last wait straight away.
    constexpr int kThreads = 8, kLaunches = 30;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int i = 0; i < kThreads; ++i)
        tasks.push_back(std::make_unique<RecordingTask>("/bin/true"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            RecordingTask& task = *tasks[t];
            for (int i = 1; i <= kLaunches; ++i) {
                if (task.launch() != 0) {
                    ++failures;
                    continue;
                }
                if (i % 2 && !task.waitForExit(i))
                    ++failures;
                // The qualified name reaches the base class's wait; the plain one above is
                // RecordingTask's, which takes a count of ends.
                task.CTask::waitForExit();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    for (auto& task : tasks) {
        EXPECT_FALSE(task->isRunning());
        // 30 exactly: an end reported by both threads would push the count above it, a lost one
        // would leave it below.
        EXPECT_EQ(task->exitCount(), kLaunches);
        EXPECT_EQ(task->exitStatus(), 0);
    }
}
