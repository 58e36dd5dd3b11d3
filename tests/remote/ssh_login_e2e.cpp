// CRemoteTask against the harness's real sshd servers, as its test user.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "RemoteTestSupport.h"
#include "drelm/CRemoteTask.h"
#include "support/E2E.h"

namespace {

using drelm::CRemoteTask;
using drelm::CRemoteTaskRef;
using nimcore::CSTR;
using remotetest::launchError;
using remotetest::readAll;
using remotetest::readFile;
using testing_support::environment;
using namespace std::chrono_literals;

std::string line(CRemoteTask& task)
{
    long size = 4096;
    nimcore::CBufferRef buffer = task.read(size);
    return buffer ? std::string(static_cast<const char*>(buffer->getBufferPtr()), size) : std::string();
}

// The rest of the output without the note that the client itself prints at the end of a -t session.
std::string rest(CRemoteTask& task, const std::string& host)
{
    std::string text = readAll(task);
    const std::string note = "Connection to " + host + " closed.\r\n";
    if (text.ends_with(note))
        text.resize(text.size() - note.size());
    return text;
}

class SshLogin : public testing_support::E2ETest {
protected:
    void SetUp() override
    {
        E2ETest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        user = environment("DRELM_SSH_USER");
        password = readFile(environment("DRELM_SSH_PASSWORD_FILE"));
        knownHosts = environment("HOME") + "/.ssh/known_hosts";
        ASSERT_FALSE(password.empty());
        trustServers(true);
    }

    void trustServers(bool trusted)
    {
        std::filesystem::create_directories(environment("HOME") + "/.ssh");
        std::ofstream(knownHosts, std::ios::trunc) << (trusted ? readFile(environment("DRELM_SSH_KNOWN_HOSTS")) : "");
    }

    CRemoteTaskRef task(const std::string& host, const std::string& command, const std::string& secret,
        CRemoteTask::EHostType type = CRemoteTask::kHostPasswordLogin)
    {
        CRemoteTaskRef t(new CRemoteTask);
        t->setHost(type, CSTR(host.c_str()));
        t->setUser(CSTR(user.c_str()), CSTR(secret.c_str()));
        t->setCommand(CSTR(command.c_str()), nullptr);
        return t;
    }

    std::string user;
    std::string password;
    std::string knownHosts;
};

TEST_F(SshLogin, CorrectPasswordRunsTheCommandAndGivesItsStatus)
{
    for (const std::string& host : { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_KBD_HOST") }) {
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
    for (const std::string& host : { environment("DRELM_SSH_HOST"), environment("DRELM_SSH_KBD_HOST") }) {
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

// A key the server accepts: no prompt, and for host type 1 no dialogue, so the marker is the first line.
TEST_F(SshLogin, OtherHostTypeShowsTheMarkerFirst)
{
    const std::string ssh = environment("HOME") + "/.ssh";
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C '' -f " + ssh + "/id_ed25519 && cp " + ssh
                  + "/id_ed25519.pub " + ssh + "/authorized_keys && chmod 600 " + ssh + "/authorized_keys")
                              .c_str()),
        0);
    struct RemoveKey {
        std::string ssh;
        ~RemoveKey()
        {
            for (const char* name : { "/id_ed25519", "/id_ed25519.pub", "/authorized_keys" })
                std::filesystem::remove(ssh + name);
        }
    } removeKey { ssh };
    CRemoteTaskRef t
        = task(environment("DRELM_SSH_HOST"), "echo after; exit 3", "", static_cast<CRemoteTask::EHostType>(1));
    ASSERT_EQ(launchError([&] { t->execute(); }), -1);
    EXPECT_EQ(line(*t), "velmora_loggedin\r\n");
    EXPECT_EQ(rest(*t, environment("DRELM_SSH_HOST")), "after\r\n");
    EXPECT_EQ(t->waitForCompletion(), 3);
}

} // namespace
