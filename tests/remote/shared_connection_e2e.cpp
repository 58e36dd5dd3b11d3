// Tasks that share one ssh connection, against the harness's real sshd.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "SshFixture.h"
#include "SharedConnections.h"

namespace {

using namespace remotetest;
using namespace std::chrono_literals;
using testing_support::eventually;

// Pids of this user's processes whose command line begins with `prefix`.
std::vector<pid_t> processesNamed(const std::string& prefix)
{
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (readFile(entry.path().string() + "/cmdline").starts_with(prefix))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

class SharedConnection : public SshTest {
protected:
    SharedConnection() : SshTest(8) { }

    // Each test leaves no master behind for the next.
    void TearDown() override
    {
        for (const std::string& host : used)
            drelm::remote::stopMaster(drelm::remote::sharedConnection(socketOf(host), user, host));
    }

    CRemoteTaskRef shared(const std::string& host, const std::string& command, const std::string& secret, int idle = 60)
    {
        {
            std::lock_guard lock(usedLock);
            used.insert(host);
        }
        CRemoteTaskRef t = task(host, command, secret);
        t->setConnectionSharing(true, idle);
        return t;
    }

    // Runs `command` over a shared connection; its lines after the marker, and its status.
    std::pair<std::string, int> run(const std::string& host, const std::string& command)
    {
        CRemoteTaskRef t = shared(host, command, password);
        const long error = launchError([&] { t->execute(); });
        if (error != -1)
            return { "launch error " + std::to_string(error), -1 };
        std::string text = rest(*t, host);
        return { text, t->waitForCompletion() };
    }

    std::string socketOf(const std::string& host) { return drelm::remote::sharedSocketPath(user, host); }

    std::vector<pid_t> masters(const std::string& host) { return processesNamed("ssh: " + socketOf(host) + " [mux]"); }

    std::mutex usedLock; // tasks are made on several threads
    std::set<std::string> used;
};

TEST_F(SharedConnection, EightThreadsRunSixtyFourCommandsOverOneLogin)
{
    const std::string host = hosts[0];
    const size_t before = loginsOnManyHosts();
    std::atomic<int> wrong { 0 };
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int c = 0; c < 8; ++c) {
                const std::string id = std::to_string(t) + "-" + std::to_string(c);
                const int status = (t * 8 + c) % 5;
                auto [text, got] = run(host, "echo a" + id + "; echo b" + id + "; exit " + std::to_string(status));
                if (text != "a" + id + "\r\nb" + id + "\r\n" || got != status) {
                    ++wrong;
                    failures[t] += id + ": " + text + " status " + std::to_string(got) + "\n";
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0) << testing::PrintToString(failures);
    EXPECT_EQ(loginsOnManyHosts() - before, 1u);
    EXPECT_EQ(masters(host).size(), 1u);
}

// More tasks at once than sshd runs sessions over one connection (10): the ones
// beyond go to a second master, and every one runs.
TEST_F(SharedConnection, MoreTasksAtOnceThanOneConnectionRunsGoToASecondMaster)
{
    const std::string host = hosts[7];
    const size_t before = loginsOnManyHosts();
    std::vector<std::string> results(14);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            auto [text, status] = run(host, "sleep 1; echo t" + std::to_string(t) + "; exit 3");
            results[t] = text + " status " + std::to_string(status);
        });
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < results.size(); ++t)
        EXPECT_EQ(results[t], "t" + std::to_string(t) + "\r\n status 3");
    EXPECT_EQ(loginsOnManyHosts() - before, 2u);
    EXPECT_EQ(processesNamed("ssh: " + socketOf(host)).size(), 2u);
    drelm::remote::stopMaster(drelm::remote::sharedConnection(drelm::remote::sharedSocketPath(user, host, 1), user, host));
}

// Sessions that another program runs over the same master fill it: a task whose
// session the master refuses fails alone, and the master and their sessions go on.
TEST_F(SharedConnection, ASessionTheMasterRefusesEndsNoOtherSession)
{
    const std::string host = hosts[7];
    ASSERT_EQ(run(host, "echo up").first, "up\r\n");
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < 10; ++i)
        others.push_back(std::async(std::launch::async, [&, i] {
            FILE* ssh = ::popen(("ssh -o ControlPath=" + socketOf(host) + " -o ControlMaster=no " + user + "@" + host
                                    + " 'sleep 3; echo other" + std::to_string(i) + "' </dev/null 2>/dev/null")
                                    .c_str(),
                "r");
            std::string text;
            char buffer[256];
            for (size_t count; ssh && (count = std::fread(buffer, 1, sizeof(buffer), ssh)) > 0;)
                text.append(buffer, count);
            return ssh && ::pclose(ssh) == 0 ? text : "failed: " + text;
        }));
    std::this_thread::sleep_for(1s); // the others' sessions are open
    CRemoteTaskRef refused = shared(host, "echo never", password);
    refused->setLoginTimeout(2);
    EXPECT_EQ(launchError([&] { refused->execute(); }), CRemoteTask::kLoginFailed);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(others[i].get(), "other" + std::to_string(i) + "\n");
    EXPECT_EQ(masters(host).size(), 1u);
    EXPECT_EQ(run(host, "echo after").first, "after\r\n");
}

// A task may take a master for dead that is only slow to answer its check: the
// master is stopped, not ended, so that the sessions it runs end well while a
// fresh login makes a new master under its name.
TEST_F(SharedConnection, AMasterThoughtDeadLetsItsRunningSessionsEnd)
{
    const std::string host = hosts[6];
    const std::string go = environment("HOME") + "/go-" + std::to_string(::getpid());
    CRemoteTaskRef running = shared(host, "until [ -e " + go + " ]; do sleep 0.05; done; echo finished; exit 5", password);
    ASSERT_EQ(launchError([&] { running->execute(); }), -1);
    const std::vector<pid_t> old = masters(host);
    ASSERT_EQ(old.size(), 1u);
    const size_t before = loginsOnManyHosts();
    drelm::remote::stopMaster(drelm::remote::sharedConnection(socketOf(host), user, host));
    EXPECT_EQ(run(host, "echo fresh").first, "fresh\r\n");
    EXPECT_EQ(loginsOnManyHosts() - before, 1u);
    std::ofstream(go).flush();
    EXPECT_EQ(rest(*running, host), "finished\r\n");
    EXPECT_EQ(running->waitForCompletion(), 5);
    std::filesystem::remove(go);
    // The old master ends with its last session; the new one serves on.
    EXPECT_TRUE(eventually([&] { return ::kill(old[0], 0) != 0; }, 10s));
    EXPECT_EQ(masters(host).size(), 1u);
    EXPECT_EQ(run(host, "echo shared").first, "shared\r\n");
    EXPECT_EQ(loginsOnManyHosts() - before, 1u);
}

TEST_F(SharedConnection, RepeatCommandIsNoLoginAndKeepsTheMarkerCheck)
{
    const std::string host = hosts[1];
    const size_t before = loginsOnManyHosts();
    for (int i = 0; i < 3; ++i) {
        CRemoteTaskRef t = shared(host, "echo one; exit 4", password);
        ASSERT_EQ(launchError([&] { t->execute(); }), -1);
        EXPECT_EQ(line(*t), "one\r\n");
        EXPECT_EQ(t->waitForCompletion(), 4);
    }
    EXPECT_EQ(loginsOnManyHosts() - before, 1u);
    // The master outlives its task: it too holds the password nowhere it can be read.
    const std::vector<pid_t> master = masters(host);
    ASSERT_EQ(master.size(), 1u);
    for (const char* file : { "cmdline", "environ" })
        EXPECT_EQ(readFile("/proc/" + std::to_string(master[0]) + "/" + file).find(password), std::string::npos) << file;
    // Host type 1 makes no dialogue: the marker stays its first line, over the master too.
    CRemoteTaskRef t = task(host, "echo two", "", static_cast<CRemoteTask::EHostType>(1));
    t->setConnectionSharing(true);
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    EXPECT_EQ(line(*t), "velmora_loggedin\r\n");
    EXPECT_EQ(line(*t), "two\r\n");
    EXPECT_EQ(t->waitForCompletion(), 0);
}

// ssh splits and expands what it reads from -o: a temporary directory whose path it
// would change holds no socket, and the tasks share a master all the same.
TEST_F(SharedConnection, TemporaryDirectoryWithABlankStillShares)
{
    const std::string host = hosts[0];
    // Short, so that its sockets' paths would fit.
    std::string blank = "/tmp/drelm blank-XXXXXX";
    ASSERT_NE(::mkdtemp(blank.data()), nullptr);
    struct Removed {
        std::string path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed { blank };
    testing_support::ScopedEnv tmpdir("TMPDIR", blank.c_str());
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const size_t before = loginsOnManyHosts();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(host, "echo up; exit 2"), std::make_pair(std::string("up\r\n"), 2)) << i;
    EXPECT_EQ(loginsOnManyHosts() - before, 1u);
    EXPECT_TRUE(socketOf(host).starts_with("/tmp/drelm-ssh-")) << socketOf(host);
    drelm::remote::stopMaster(drelm::remote::sharedConnection(socketOf(host), user, host));
}

// The banner comes once, before the login that makes the master: it is no output of that
// task, and a task over the master meets no banner at all.
TEST_F(SharedConnection, BannerBeforeTheLoginIsNoOutput)
{
    const std::string host = environment("DRELM_SSH_BANNER_HOST");
    const auto logins = [&] { return logCount(environment("DRELM_SSH_LOG"), "Accepted password for " + user + " "); };
    const size_t before = logins();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(host, "echo up; exit 2"), std::make_pair(std::string("up\r\n"), 2)) << i;
    EXPECT_EQ(logins() - before, 1u);
}

TEST_F(SharedConnection, WrongPasswordIsDeniedAndLeavesNoMaster)
{
    const std::string host = hosts[2];
    CRemoteTaskRef t = shared(host, "echo never", password + "-wrong");
    EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kPermissionDenied);
    EXPECT_FALSE(std::filesystem::exists(socketOf(host)));
    EXPECT_TRUE(masters(host).empty());
    EXPECT_EQ(run(host, "echo now").first, "now\r\n");
    EXPECT_EQ(masters(host).size(), 1u);
}

TEST_F(SharedConnection, MasterEndsAfterItsIdleTime)
{
    const std::string host = hosts[3];
    CRemoteTaskRef t = shared(host, "echo once", password, 1);
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    EXPECT_EQ(rest(*t, host), "once\r\n");
    t->waitForCompletion();
    EXPECT_EQ(masters(host).size(), 1u);
    EXPECT_TRUE(eventually([&] { return masters(host).empty() && !std::filesystem::exists(socketOf(host)); }, 10s));
}

// A master killed (its socket left behind), one whose server went away, and one
// that takes connections but answers nothing (stopped): the next task logs in
// afresh and runs, without an error.
TEST_F(SharedConnection, DeadMasterIsReplacedByAFreshLogin)
{
    struct Case {
        const char* what;
        std::string host;
        std::string victim; // the command line of the process to signal
        int signal;
    };
    const std::vector<Case> cases {
        // First, while its master is the only one: the user's side of sshd serves one connection.
        { "server side killed", hosts[5], "sshd: " + user + "@", SIGKILL },
        { "master killed", hosts[4], "ssh: " + socketOf(hosts[4]) + " [mux]", SIGKILL },
        { "master stopped", hosts[6], "ssh: " + socketOf(hosts[6]) + " [mux]", SIGSTOP },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.host, "echo up").first, "up\r\n") << c.what;
        const size_t before = loginsOnManyHosts();
        const std::vector<pid_t> victims = processesNamed(c.victim);
        ASSERT_EQ(victims.size(), 1u) << c.what;
        ::kill(victims[0], c.signal);
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(eventually([&] { return processesNamed(c.victim).empty(); })) << c.what;
        }
        CRemoteTaskRef again = shared(c.host, "echo again", password);
        again->setLoginTimeout(2);
        ASSERT_EQ(launchError([&] { again->execute(); }), -1) << c.what;
        EXPECT_EQ(rest(*again, c.host), "again\r\n") << c.what;
        EXPECT_EQ(again->waitForCompletion(), 0) << c.what;
        EXPECT_EQ(loginsOnManyHosts() - before, 1u) << c.what;
        EXPECT_EQ(run(c.host, "echo shared").first, "shared\r\n") << c.what;
        EXPECT_EQ(loginsOnManyHosts() - before, 1u) << c.what;
        if (c.signal == SIGSTOP)
            ::kill(victims[0], SIGKILL);
    }
}

} // namespace
