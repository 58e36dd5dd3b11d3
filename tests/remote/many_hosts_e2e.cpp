// Many tasks on many hosts at once, against the harness's real sshd: every line
// reaches its own task, every status is right, and bad hosts hold no one up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "SharedConnections.h"
#include "SshFixture.h"

namespace {

using namespace remotetest;
using namespace std::chrono_literals;

// Builds a list of 128 jobs, four commands for each of 32 hosts, and lets sixteen threads work
// through it over shared connections. Each job carries the launch error it should end with, so
// hosts that must fail run among those that must succeed. The threads collect mismatches as text,
// and the assertions run once all of them have joined. Logins are counted before and after, to
// show that the tasks of a host shared one.
struct Job {
    std::string host;
    int command;
    std::string secret;
    long expectedError; // -1: it runs
};

class ManyHosts : public SshTest {
protected:
    ManyHosts() : SshTest(32) { }
};

TEST_F(ManyHosts, ThirtyTwoHostsFourCommandsEachSixteenAtOnce)
{
    hosts.resize(32);
    const std::string wrongPassword = hosts[7];
    // Nothing listens on the address after the harness's hosts.
    const std::string refusing = "127.0.0.42";
    // Takes the last place, so 30 of the 32 hosts can log in: index 7 gets a wrong password and
    // index 31 refuses.
    hosts[31] = refusing;
    constexpr double kLoginLimit = 15;

    std::vector<Job> jobs;
    // A host's four jobs lie side by side, so the first sixteen cover only four hosts and their
    // tasks compete for the same login.
    for (const std::string& host : hosts)
        for (int c = 0; c < 4; ++c) {
            const long expected = host == wrongPassword ? CRemoteTask::kPermissionDenied
                : host == refusing                     ? CRemoteTask::kLoginFailed
                                                       : -1;
            jobs.push_back({ host, c, host == wrongPassword ? password + "-wrong" : password, expected });
        }

    std::atomic<size_t> next { 0 };
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto fail = [&](const Job& job, const std::string& what) {
        std::lock_guard lock(failuresLock);
        failures.push_back(job.host + " #" + std::to_string(job.command) + ": " + what);
    };
    auto work = [&] {
        // The atomic increment gives each index to one thread; jobs no longer changes by then, so
        // reading it needs no lock.
        for (size_t i; (i = next++) < jobs.size();) {
            const Job& job = jobs[i];
            const std::string id = job.host + "-" + std::to_string(job.command);
            // Host and command number go into both lines, and the status is 10 to 13, so another
            // task's output or status shows up: command 2 must exit with 12.
            CRemoteTaskRef t = task(job.host, "echo a" + id + "; echo b" + id + "; exit " + std::to_string(10 + job.command), job.secret);
            t->setConnectionSharing(true);
            t->setLoginTimeout(kLoginLimit);
            const auto start = std::chrono::steady_clock::now();
            const long error = launchError([&] { t->execute(); });
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            // Checked before the error, so a bad host that fails as expected but only at the limit
            // still counts.
            if (took.count() >= kLoginLimit)
                fail(job, "launch took " + std::to_string(took.count()) + " s");
            if (error != job.expectedError) {
                fail(job, "launch error " + std::to_string(error));
                continue;
            }
            // An expected failure has no output or status to read.
            if (error != -1)
                continue;
            const std::string text = rest(*t, job.host);
            if (text != "a" + id + "\r\nb" + id + "\r\n")
                fail(job, "output " + testing::PrintToString(text));
            if (const int status = t->waitForCompletion(); status != 10 + job.command)
                fail(job, "status " + std::to_string(status));
        }
    };
    const size_t loginsBefore = loginsOnManyHosts();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    std::cout << jobs.size() << " tasks in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
    // One login per good host; the denied host leaves no master.
    EXPECT_EQ(loginsOnManyHosts() - loginsBefore, 30u);
    EXPECT_FALSE(std::filesystem::exists(drelm::remote::sharedSocketPath(user, wrongPassword)));
    // Masters outlive their tasks, so they are stopped here, after the joins.
    for (const std::string& host : hosts)
        drelm::remote::stopMaster(drelm::remote::sharedConnection(drelm::remote::sharedSocketPath(user, host), user, host));
}

} // namespace
