// Launches meeting a CExecutableWriting: they wait for other threads' writers and can
// still be ended by a signal meanwhile, and never wait for a writer of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "drelm/drelmcore/ExecutableWriting.h"
#include "drelmcore/TaskTestSupport.h"

namespace drelmtest {
namespace {

using drelm::CExecutableWriting;

constexpr int kHung = -1;

// Runs `body` in a forked process and returns its exit code, 128 + the signal that
// ended it, or kHung when it still ran after `limit` (it is then killed), so that a
// launch that waits forever fails the test instead of hanging the suite.
// `whileRunning` gets the pid once the body has said it is under way (ready()).
int runForked(const std::function<int(const std::function<void()>& ready)>& body,
              const std::function<void(pid_t)>& whileRunning = {}, std::chrono::seconds limit = 10s)
{
    Pipe started;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        started.closeRead();
        const int code = body([&] { (void)!::write(started.writeEnd, "R", 1); });
        std::_Exit(code);
    }
    started.closeWrite();
    if (whileRunning) {
        char marker;
        if (::read(started.readEnd, &marker, 1) == 1)
            whileRunning(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return kHung;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// 0 when /bin/true ran and ended with 0; otherwise which step failed.
int launchTrue()
{
    RecordingTask task("/bin/true");
    if (task.launch() != 0)
        return 10;
    if (!task.waitForExit())
        return 11;
    return task.exitStatus() == 0 ? 0 : 12;
}

TEST(ExecutableWriting, ALaunchOnAThreadHoldingAWriterFailsWithEDEADLKAndLaterLaunchesRun)
{
    const int code = runForked([](const auto&) {
        {
            CExecutableWriting writing;
            RecordingTask task("/bin/true");
            if (task.launch() != -1)
                return 20;
            if (errno != EDEADLK)
                return 21;
        }
        return launchTrue();
    });
    EXPECT_EQ(code, 0) << "-1: the launch waited for its own writer; 20: it launched; 21: another errno; "
                          "1x: the launch after the writer ended failed";
}

TEST(ExecutableWriting, AWriterAliveAcrossAForkAndEndedInTheChildLeavesLaunchesThereOpen)
{
    std::optional<CExecutableWriting> writing;
    writing.emplace();
    const int code = runForked([&](const auto&) {
        writing.reset();
        if (int failed = launchTrue())
            return failed;
        return launchTrue();
    });
    writing.reset();
    EXPECT_EQ(code, 0) << "-1: a launch in the forked process waited forever; 1x: a launch failed";
    EXPECT_EQ(launchTrue(), 0) << "the parent's gate stayed closed";
}

TEST(ExecutableWriting, ALaunchWaitingForAnotherThreadsWriterEndsOnSIGTERM)
{
    const int code = runForked(
        [](const auto& ready) {
            // The holder takes no SIGTERM, as a host's worker threads often don't: only
            // the waiting launch can.
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            std::atomic<bool> held = false;
            std::thread holder([&] {
                ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
                CExecutableWriting writing;
                held = true;
                ready();
                ::pause();
            });
            holder.detach();
            while (!held)
                std::this_thread::sleep_for(1ms);
            RecordingTask task("/bin/true");
            task.launch();
            return 30;
        },
        [](pid_t pid) {
            std::this_thread::sleep_for(200ms);  // into the launch's wait
            ::kill(pid, SIGTERM);
        });
    EXPECT_EQ(code, 128 + SIGTERM) << "-1: the waiting launch took no SIGTERM; 30: it did not wait for the writer";
}

// In a pid namespace of its own (pid 1 there), where the pids of its children follow
// each other: a thread kills each next child the moment it exists, often before its
// first instruction. A writer afterwards must still get through.
int launchChildrenKilledAsTheyStartThenWrite()
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return 40;
    if (launchTrue())
        return 41;  // the reaper's thread is there before the killer starts
    std::atomic<pid_t> next = 0;
    std::atomic<bool> done = false;
    std::thread killer([&] {
        while (!done) {
            pid_t target = next;
            if (target > 0 && ::kill(target, SIGKILL) == 0)
                next.compare_exchange_strong(target, 0);
        }
    });
    // This thread, the reaper's and the killer's took the first pids.
    pid_t last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    int killed = 0;
    for (int i = 0; i < 300; ++i) {
        next = last + 1;
        RecordingTask task("/bin/true");
        if (task.launch() != 0 || task.pid() != last + 1 || !task.waitForExit())
            break;
        last = task.pid();
        killed += task.exitStatus() == 128 + SIGKILL;
    }
    done = true;
    killer.join();
    if (killed == 0)
        return 42;
    CExecutableWriting writing;
    return 0;
}

TEST(ExecutableWriting, AChildKilledBeforeItRunsLeavesTheGateOpen)
{
    const int code = runForked([](const auto&) {
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
            return 77;
        const pid_t first = ::fork();
        if (first == 0)
            std::_Exit(launchChildrenKilledAsTheyStartThenWrite());
        int status = 0;
        if (first < 0 || ::waitpid(first, &status, 0) != first)
            return 43;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
    if (code == 77)
        GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(code, 0) << "-1: the writer waited forever for a start the killed child never left; "
                          "40/43: the set-up failed; 41: no launch; 42: no child was killed";
}

}  // namespace
}  // namespace drelmtest
