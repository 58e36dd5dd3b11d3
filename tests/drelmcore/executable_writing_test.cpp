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
#include <pthread.h>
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

}  // namespace
}  // namespace drelmtest
