// CRemoteTask against the harness's real sshd servers, as its test user.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>

#include "SshFixture.h"

namespace {

using namespace remotetest;
using namespace std::chrono_literals;

class SshLogin : public SshTest {
protected:
    // Host entries for the client, as a user's ~/.ssh/config would have them; gone with the object.
    struct ClientConfig {
        explicit ClientConfig(const std::string& text)
        {
            std::ofstream(path) << text;
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        ~ClientConfig() { std::filesystem::remove(path); }
        const std::string path = environment("HOME") + "/.ssh/config";
    };

    // A key the server accepts, for the host types without a password dialogue; gone with the object.
    struct AcceptedKey {
        AcceptedKey()
        {
            EXPECT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ssh + "/id_ed25519 && cp " + ssh
                          + "/id_ed25519.pub " + ssh + "/authorized_keys && chmod 600 " + ssh + "/authorized_keys")
                                      .c_str()),
                0);
        }
        ~AcceptedKey()
        {
            for (const char* name : { "/id_ed25519", "/id_ed25519.pub", "/authorized_keys" })
                std::filesystem::remove(ssh + name);
        }
        const std::string ssh = environment("HOME") + "/.ssh";
    };
};

// The test user's processes that sshd runs for a session after the login.
std::vector<pid_t> sessionServers()
{
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || readFile(entry.path() / "comm") != "sshd\n")
            continue;
        std::istringstream status(readFile(entry.path() / "status"));
        for (std::string field; std::getline(status, field);)
            if (field.rfind("Uid:", 0) == 0 && std::stoul(field.substr(4)) == ::getuid())
                pids.push_back(std::stoi(pid));
    }
    return pids;
}

// The banner server shows its banner before the prompt: no failure, and no output of the command.
TEST_F(SshLogin, CorrectPasswordRunsTheCommandAndGivesItsStatus)
{
    for (const std::string& host :
        { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_KBD_HOST"), environment("DRELM_SSH_BANNER_HOST") }) {
        for (int status : { 0, 1, 7, 200 }) {
            CRemoteTaskRef t = task(host, "echo first; echo second; exit " + std::to_string(status), password);
            ASSERT_EQ(launchError([&] { t->execute(); }), -1) << host;
            EXPECT_EQ(line(*t), "first\r\n") << host;
            EXPECT_EQ(rest(*t, host), "second\r\n") << host;
            EXPECT_EQ(t->waitForCompletion(), status) << host;
        }
    }
}

TEST_F(SshLogin, WrongPasswordIsDeniedWithoutWaitingForTheTimeLimit)
{
    for (const std::string& host :
        { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_KBD_HOST"), environment("DRELM_SSH_BANNER_HOST") }) {
        CRemoteTaskRef t = task(host, "echo never", password + "-wrong");
        t->setLoginTimeout(120);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kPermissionDenied) << host;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << host;
        EXPECT_FALSE(t->isRunning());
    }
}

TEST_F(SshLogin, UnknownHostKeyIsNoPasswordPrompt)
{
    trustServers(false);
    CRemoteTaskRef t = task(environment("DRELM_SSH_HOST"), "echo never", password);
    EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kHostUnknown);
}

// A client that takes new host keys says so on its standard error, the pipe, before the prompt.
TEST_F(SshLogin, ClientWarningBeforeThePromptIsNoFailure)
{
    trustServers(false);
    ClientConfig config("StrictHostKeyChecking accept-new\n");
    CRemoteTaskRef t = task(environment("DRELM_SSH_HOST"), "echo first", password);
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    EXPECT_EQ(line(*t), "first\r\n");
    EXPECT_EQ(t->waitForCompletion(), 0);
    EXPECT_NE(readFile(knownHosts).find("ssh-ed25519"), std::string::npos) << "no warning was shown";
}

// The user's side of the session dies under the command: the client sees the connection go.
TEST_F(SshLogin, ServerKilledMidSessionEndsTheOutputWithStatus255)
{
    CRemoteTaskRef t = task(environment("DRELM_SSH_HOST"), "echo started; sleep 30", password);
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    ASSERT_EQ(line(*t), "started\r\n");
    const std::vector<pid_t> servers = sessionServers();
    ASSERT_FALSE(servers.empty()) << "no session process of the test user";
    for (pid_t pid : servers)
        EXPECT_EQ(::kill(pid, SIGKILL), 0) << pid;
    auto rest = std::async(std::launch::async, [&] { return readAll(*t); });
    ASSERT_EQ(rest.wait_for(20s), std::future_status::ready) << "the output did not end";
    EXPECT_EQ(rest.get().find("started"), std::string::npos);
    EXPECT_EQ(t->waitForCompletion(), 255);
}

// A server that takes the connection and never speaks: every host type runs out of time.
TEST_F(SshLogin, SilentServerEndsTheLoginAtTheTimeLimit)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ClientConfig config("Host silent-server\n  HostName 127.0.0.1\n  Port " + std::to_string(ntohs(address.sin_port)) + "\n");
    for (int type : { 1, 2 }) {
        CRemoteTaskRef t = task("silent-server", "echo never", password, static_cast<CRemoteTask::EHostType>(type));
        t->setLoginTimeout(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kLoginFailed) << type;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1s) << type;
        EXPECT_LT(took, 10s) << type;
        EXPECT_FALSE(t->isRunning()) << type;
    }
    ::close(listener);
}

// Without the password dialogue a server that wants a password cannot let the user in.
TEST_F(SshLogin, PasswordPromptForOtherHostTypeIsDeniedAtOnce)
{
    for (const std::string& host :
        { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_KBD_HOST"), environment("DRELM_SSH_BANNER_HOST") }) {
        CRemoteTaskRef t = task(host, "echo never", "", static_cast<CRemoteTask::EHostType>(1));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kPermissionDenied) << host;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << host;
        EXPECT_FALSE(t->isRunning()) << host;
    }
}

TEST_F(SshLogin, UnreachableHostsFailFast)
{
    // Nothing listens on 127.0.0.3 in the namespace; its resolver points where nothing answers.
    for (const char* host : { "127.0.0.3", "nosuchhost.invalid" }) {
        CRemoteTaskRef t = task(host, "echo never", password);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launchError([&] { t->execute(); }), CRemoteTask::kLoginFailed) << host;
        const auto took = std::chrono::steady_clock::now() - start;
        // Well below the 30 s time limit: the failure itself ended the wait.
        EXPECT_LT(took, 10s) << host;
        std::cout << host << ": 997 after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms\n";
    }
}

// What a remote `read` waits for gives the time to look at every process of the launch.
TEST_F(SshLogin, PasswordIsInNoArgumentListEnvironmentOrFile)
{
    CRemoteTaskRef t = task(environment("DRELM_SSH_HOST"), "read -r x; echo got \\$x", password);
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    std::set<std::string> ours = { std::to_string(::getpid()) };
    size_t seen = 0;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || ours.count(pid))
                continue;
            std::istringstream status(readFile(entry.path().string() + "/status"));
            for (std::string field; std::getline(status, field);)
                if (field.rfind("PPid:", 0) == 0 && ours.count(field.substr(field.find_first_not_of(" \t", 5)))) {
                    ours.insert(pid);
                    grew = true;
                }
        }
    }
    for (const std::string& pid : ours) {
        if (pid == std::to_string(::getpid()))
            continue;
        for (const char* file : { "cmdline", "environ" }) {
            const std::string text = readFile("/proc/" + pid + "/" + file);
            EXPECT_EQ(text.find(password), std::string::npos) << pid << " " << file;
            seen += !text.empty();
        }
    }
    EXPECT_GE(seen, 4u) << "the launch script's shell and ssh";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(environment("TMPDIR"))) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }
    t->write(new nimcore::CBuffer("typed\r", 6, true));
    EXPECT_EQ(line(*t), "typed\r\n"); // the remote terminal echoes
    EXPECT_EQ(rest(*t, environment("DRELM_SSH_HOST")), "got typed\r\n");
    EXPECT_EQ(t->waitForCompletion(), 0);
}

// A key the server accepts: no prompt, and for host type 1 no dialogue, so the marker is the first
// line; a banner before it is not.
TEST_F(SshLogin, OtherHostTypeShowsTheMarkerFirst)
{
    AcceptedKey key;
    for (const std::string& host : { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_BANNER_HOST") }) {
        CRemoteTaskRef t = task(host, "echo after; exit 3", "", static_cast<CRemoteTask::EHostType>(1));
        ASSERT_EQ(launchError([&] { t->execute(); }), -1) << host;
        EXPECT_EQ(line(*t), "velmora_loggedin\r\n") << host;
        EXPECT_EQ(rest(*t, host), "after\r\n") << host;
        EXPECT_EQ(t->waitForCompletion(), 3) << host;
    }
}

} // namespace
