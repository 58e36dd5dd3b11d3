// The password dialogue against stand-ins for ssh: small scripts on PATH that
// behave as the real client does in each situation, without a server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "support/ConsoleCapture.h"
#include "LoginDialogue.h"
#include "RemoteTestSupport.h"
#include "SharedConnections.h"

namespace {

using namespace remotetest;
using namespace std::chrono_literals;
using drelm::remote::kSessionsPerMaster;
using drelm::remote::SharedConnection;
using drelm::remote::sharedSocketPath;

constexpr const char* kPassword = "s3cret-Pa55";

// The client's side of a login: prompts go to the terminal (say), echo is off
// as ssh turns it off, and run executes the quoted command (the last argument)
// with the remote terminal's line ends, line by line as sshd passes them on.
const std::string kRunRemote = "run() { sh -c \"$last\" 2>&1 | sed -u 's/$/\\r/'; }\n"
                               "say() { printf \"$@\" > /dev/tty; }\n"
                               "for last; do :; done\n"
                               "stty -echo\n";

class FakeSsh : public IsolatedRun {
protected:
    void install(const std::string& body)
    {
        std::filesystem::create_directories(bin);
        writeFile(bin + "/ssh", "#!/bin/bash\n" + kRunRemote + body, 0755);
        prependToPathInProfiles(home.path(), bin);
    }

    CRemoteTaskRef passwordTask(const char* command, const char* password = kPassword)
    {
        CRemoteTaskRef task = localTask(command);
        task->setHost(CRemoteTask::kHostPasswordLogin, CSTR("fakehost"));
        task->setUser(CSTR("render"), CSTR(password));
        return task;
    }

    // One over a shared connection, whose control commands (ssh -O) the fake ssh answers too.
    CRemoteTaskRef sharedTask(const char* command, double loginTimeout)
    {
        CRemoteTaskRef task = passwordTask(command);
        task->setConnectionSharing(true);
        task->setLoginTimeout(loginTimeout);
        return task;
    }

    const std::string bin = home / "bin";
    ScopedEnv pathEnv { "PATH", bin + ":" + std::getenv("PATH") };
};

TEST_F(FakeSsh, LoginResults)
{
    const std::string checkPassword = "IFS= read -r pw; say '\\n'\n[ \"$pw\" = '" + std::string(kPassword) + "' ]";
    struct Case {
        const char* name;
        std::string script;
        long expected; // -1: launched
        const char* password = kPassword;
    } cases[] = {
        { "password prompt", "say '\\rrender@fakehost'\\''s password: '\n" + checkPassword + " && run", -1 },
        { "keyboard-interactive prompt", "say '\\r(render@fakehost) Password: '\n" + checkPassword + " && run", -1 },
        { "bare prompt", "say 'Password: '\n" + checkPassword + " && run", -1 },
        { "prompt in pieces",
            "say '\\r\\nrender@fake'; sleep 0.2; say 'host'\\''s password: '\n" + checkPassword + " && run", -1 },
        { "wrong password",
            "say 'render@fakehost'\\''s password: '\n" + checkPassword
                + " || { echo 'Permission denied, please try again.' >&2; sleep 30; }",
            999, "wrong" },
        { "asked again",
            "say '\\r(render@fakehost) Password: '\n" + checkPassword
                + " || { say '\\r(render@fakehost) Password: '; sleep 30; }",
            999, "wrong" },
        { "unknown host key",
            "say '\\rThe authenticity of host '\\''fakehost'\\'' can'\\''t be established.\\r\\n"
            "Are you sure you want to continue connecting (yes/no/[fingerprint])? '; sleep 30",
            998 },
        { "refused", "echo 'ssh: connect to host fakehost port 22: Connection refused' >&2; exit 255", 997 },
        { "ends at once", "exit 255", 997 },
        { "no marker", "say 'Password: '\n" + checkPassword + " && echo 'Welcome!'", 997 },
        { "banner and warning before the prompt",
            "printf 'Authorised use only.\\n\\nWarning: Permanently added fakehost to the list of known hosts.\\r\\n' >&2\n"
            "printf 'no line end' >&2; sleep 0.2\nsay 'render@fakehost'\\''s password: '\n"
                + checkPassword + " && run",
            -1 },
        { "banner, then the connection closes", "echo 'Authorised use only.' >&2; exit 255", 997 },
        { "in by key without a prompt", "run; sleep 30", 997 },
        { "output ends after the password", "say 'Password: '\nIFS= read -r pw", 997 },
    };
    for (const Case& c : cases) {
        install(c.script);
        CRemoteTaskRef task = passwordTask("echo remote-output", c.password);
        const auto start = std::chrono::steady_clock::now();
        const long error = launchError([&] { task->execute(); });
        EXPECT_EQ(error, c.expected) << c.name;
        // The servers of these cases sleep 30 s; an answer must not wait for them, nor for the time limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
        if (error == -1) {
            EXPECT_EQ(readAll(*task), "remote-output\r\n") << c.name;
            EXPECT_EQ(task->waitForCompletion(), 0) << c.name;
        }
        EXPECT_FALSE(task->isRunning()) << c.name;
        EXPECT_TRUE(tmp.entries().empty()) << c.name;
    }
}

// The banner and the prompt come on two channels at once (the stand-in stops the
// test meanwhile): what the pipe holds when the prompt shows is still the banner.
TEST_F(FakeSsh, BannerRightBeforeThePromptIsNoOutput)
{
    install("tester=$(awk '/^PPid:/ { print $2 }' /proc/$PPID/status)\n"
            "kill -STOP $tester; echo 'Authorised use only.' >&2; say 'Password: '; kill -CONT $tester\n"
            "IFS= read -r pw; say '\\n'; run");
    for (int attempt = 0; attempt < 3; ++attempt) {
        CRemoteTaskRef task = passwordTask("echo remote-output");
        ASSERT_EQ(launchError([&] { task->execute(); }), -1) << attempt;
        EXPECT_EQ(readAll(*task), "remote-output\r\n") << attempt;
        EXPECT_EQ(task->waitForCompletion(), 0) << attempt;
    }
}

// Over a shared connection's master, ssh asks for nothing: the marker line comes first.
TEST_F(FakeSsh, SharedConnectionMayGiveTheMarkerWithoutAPrompt)
{
    const std::string checkPassword = "IFS= read -r pw; say '\\n'\n[ \"$pw\" = '" + std::string(kPassword) + "' ]";
    struct Case {
        const char* name;
        std::string script;
        bool shared;
        long expected; // -1: launched
    } cases[] = {
        { "over the master", "run", true, -1 },
        { "over the master, after a warning", "echo 'Warning: Permanently added fakehost' >&2; run", true, -1 },
        { "a fresh login", "say 'Password: '\n" + checkPassword + " && run", true, -1 },
        { "a session the master refused", "echo 'mux_client_request_session: session request failed' >&2; exit 255",
            true, 997 },
        { "not shared", "run", false, 997 },
    };
    for (const Case& c : cases) {
        install(c.script);
        CRemoteTaskRef task = passwordTask("echo remote-output");
        task->setConnectionSharing(c.shared);
        EXPECT_EQ(launchError([&] { task->execute(); }), c.expected) << c.name;
        if (c.expected == -1) {
            EXPECT_EQ(readAll(*task), "remote-output\r\n") << c.name;
            EXPECT_EQ(task->waitForCompletion(), 0) << c.name;
        }
    }
}

TEST_F(FakeSsh, SharedTaskLaunchedAgainWhileItRunsIsBusyAndHoldsOneSession)
{
    install("run");
    // The command waits for our word, not for a time, so that the checks below see it running.
    const std::string go = tmp / "go";
    CRemoteTaskRef task = passwordTask(("until [ -e " + go + " ]; do sleep 0.01; done; echo done").c_str());
    task->setConnectionSharing(true);
    const std::atomic<int>& sessions
        = drelm::remote::sharedConnection(drelm::remote::sharedSocketPath("render", "fakehost"), "render", "fakehost").sessions;
    ASSERT_EQ(launchError([&] { task->execute(); }), -1);
    EXPECT_EQ(launchError([&] { task->execute(); }), EBUSY);
    EXPECT_EQ(sessions.load(), 1);
    writeFile(go, "");
    EXPECT_EQ(readAll(*task), "done\r\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
    EXPECT_EQ(sessions.load(), 0);
}

// Two tasks fail over a dead master; the other one replaces it while this one waits
// to: this one then runs over the new master, which it must not take for the old one.
TEST_F(FakeSsh, ASharedTaskWhoseMasterAnotherReplacedRunsOverTheNewOne)
{
    const std::string failed = tmp / "failed";
    const std::string replaced = tmp / "replaced";
    install("case \" $* \" in *' -O '*) exit 0;; esac\n"
            "if [ ! -e " + failed + " ]; then\n"
            "  : > " + failed + "; until [ -e " + replaced + " ]; do sleep 0.01; done\n"
            "  echo 'mux_client_request_session: session request failed' >&2; exit 255\n"
            "fi\n"
            "run");
    const std::string socket = drelm::remote::sharedSocketPath("render", "fakehost");
    auto master = std::make_unique<BoundSocket>(socket, true);
    std::thread otherTask([&] {
        ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(failed); }));
        // Both exist at once for a moment, so that the new one cannot reuse the old one's inode.
        auto fresh = std::make_unique<BoundSocket>(socket + ".new", true);
        ASSERT_EQ(::rename((socket + ".new").c_str(), socket.c_str()), 0);
        master = std::move(fresh);
        writeFile(replaced, "");
    });
    CRemoteTaskRef task = sharedTask("echo over-the-new-one", 5);
    EXPECT_EQ(launchError([&] { task->execute(); }), -1);
    otherTask.join();
    EXPECT_EQ(readAll(*task), "over-the-new-one\r\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// While a task finds out that its master is dead, other tasks fill that master's
// sessions: its fresh login goes to the next master, not over the limit.
TEST_F(FakeSsh, ASharedTaskRetriedAfterItsMasterFilledUpGoesToTheNext)
{
    const std::string checking = tmp / "checking";
    const std::string filled = tmp / "filled";
    install("case \" $* \" in\n"
            "  *' -O check '*) : > " + checking + "; until [ -e " + filled + " ]; do sleep 0.01; done; exit 255 ;;\n"
            "  *' -O '*) exit 0 ;;\n"
            "esac\n"
            "case \" $* \" in *'-1 '*) run; exit ;; esac\n"
            "echo 'mux_client_request_session: session request failed' >&2; exit 255");
    using drelm::remote::sharedConnection;
    SharedConnection& first = sharedConnection(sharedSocketPath("render", "fakehost"), "render", "fakehost");
    SharedConnection& second = sharedConnection(sharedSocketPath("render", "fakehost", 1), "render", "fakehost");
    BoundSocket master(first.socket, true);
    std::thread others([&] {
        ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(checking); }));
        first.sessions += kSessionsPerMaster;
        writeFile(filled, "");
    });
    CRemoteTaskRef task = sharedTask("echo on-the-next", 5);
    EXPECT_EQ(launchError([&] { task->execute(); }), -1);
    others.join();
    EXPECT_EQ(first.sessions.load(), kSessionsPerMaster);
    EXPECT_EQ(second.sessions.load(), 1);
    EXPECT_EQ(readAll(*task), "on-the-next\r\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
    EXPECT_EQ(second.sessions.load(), 0);
    first.sessions -= kSessionsPerMaster;
}

TEST_F(FakeSsh, SharedConnectionIdleTimeMustBeInRange)
{
    CRemoteTaskRef task(new CRemoteTask);
    for (int seconds : { 0, -1, 86401 })
        EXPECT_THROW(task->setConnectionSharing(true, seconds), nimcore::CParamException) << seconds;
    task->setConnectionSharing(true, 1);
    task->setConnectionSharing(true, 86400);
}

TEST_F(FakeSsh, SilentServerRunsOutOfTime)
{
    for (int type : { 1, 2 }) {
        for (const char* script : { "sleep 30", "echo 'Authorised use only.' >&2; sleep 30" }) {
            install(script);
            CRemoteTaskRef task = passwordTask("true");
            task->setHost(static_cast<CRemoteTask::EHostType>(type), CSTR("fakehost"));
            task->setLoginTimeout(0.5);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(launchError([&] { task->execute(); }), 997) << type << ": " << script;
            EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << type << ": " << script;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << type << ": " << script;
            EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
            EXPECT_TRUE(tmp.entries().empty()) << type << ": " << script;
        }
    }
}

// closeTerminal() on another thread ends a login that waits, at any step, instead
// of waiting with it for the login's time limit.
TEST_F(FakeSsh, CloseTerminalEndsAWaitingLogin)
{
    struct Case {
        int hostType;
        const char* script;
    } cases[] = {
        { 1, "sleep 30" },  // no marker
        { 2, "sleep 30" },  // no prompt
        { 2, "say 'Password: '; IFS= read -r pw; sleep 30" },  // no answer to the password
        { 2, "stty raw; say 'Password: '; sleep 30" },  // the password is not read: its write waits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        install(c.script);
        const std::string password(256 * 1024, 'p');  // more than the terminal holds
        CRemoteTaskRef task = passwordTask("true", password.c_str());
        task->setHost(static_cast<CRemoteTask::EHostType>(c.hostType), CSTR("fakehost"));
        task->setLoginTimeout(60);
        long error = 0;
        const auto start = std::chrono::steady_clock::now();
        std::thread launch([&] { error = launchError([&] { task->execute(); }); });
        std::this_thread::sleep_for(500ms);
        task->closeTerminal();
        const auto closed = std::chrono::steady_clock::now() - start;
        launch.join();
        EXPECT_LT(closed, 10s);
        EXPECT_EQ(error, 997);
        EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
        EXPECT_TRUE(tmp.entries().empty());
    }
}

// A shared task waiting for another task's login to the same host ends there too.
TEST_F(FakeSsh, CloseTerminalEndsAWaitForAnotherTasksLogin)
{
    install("sleep 30");
    CRemoteTaskRef first = sharedTask("true", 60);
    CRemoteTaskRef second = sharedTask("true", 60);
    long firstError = 0, secondError = 0;
    std::thread logsIn([&] { firstError = launchError([&] { first->execute(); }); });
    std::this_thread::sleep_for(500ms);  // the first holds the host's login
    const auto start = std::chrono::steady_clock::now();
    std::thread waits([&] { secondError = launchError([&] { second->execute(); }); });
    std::this_thread::sleep_for(500ms);
    second->closeTerminal();
    waits.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(secondError, 997);
    first->closeTerminal();
    logsIn.join();
    EXPECT_EQ(firstError, 997);
    EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
}

TEST_F(FakeSsh, SharedTasksWaitingForASilentServersLoginRunOutOfTimeTogether)
{
    install("sleep 30");
    constexpr int kTasks = 4;
    std::vector<long> errors(kTasks);
    std::vector<std::chrono::steady_clock::duration> took(kTasks);
    std::vector<std::thread> threads;
    for (int i = 0; i < kTasks; ++i)
        threads.emplace_back([&, i] {
            CRemoteTaskRef task = sharedTask("true", 1);
            const auto start = std::chrono::steady_clock::now();
            errors[i] = launchError([&] { task->execute(); });
            took[i] = std::chrono::steady_clock::now() - start;
        });
    for (std::thread& thread : threads)
        thread.join();
    // One after another they would take 1, 2, 3 and 4 seconds.
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(errors[i], 997) << i;
        EXPECT_LT(took[i], 2500ms) << i;
    }
    EXPECT_EQ(drelm::remote::sharedConnection(drelm::remote::sharedSocketPath("render", "fakehost"), "render", "fakehost")
                  .sessions.load(),
        0);
    EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
}

// A client that asks for the password and then reads nothing (raw, so that the
// terminal keeps what does not fit rather than dropping it): the password's write
// waits for room in the terminal only until the login's time is up.
TEST_F(FakeSsh, PasswordNobodyReadsRunsOutOfTime)
{
    // The client stays, or goes away while the password's write waits: 997 either way.
    for (const char* script : { "stty raw; say 'Password: '; sleep 30", "stty raw; say 'Password: '; sleep 1; exit 255" }) {
        SCOPED_TRACE(script);
        install(script);
        const std::string password(256 * 1024, 'p');
        CRemoteTaskRef task = passwordTask("true", password.c_str());
        task->setLoginTimeout(3);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(launchError([&] { task->execute(); }), 997);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
    }
}

TEST_F(FakeSsh, LoginTimeoutMustBePositive)
{
    CRemoteTaskRef task(new CRemoteTask);
    for (double seconds :
        { 0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        EXPECT_THROW(task->setLoginTimeout(seconds), nimcore::CParamException) << seconds;
}

// Beyond what the deadline's clock can hold: still a time limit, and the login still works.
TEST_F(FakeSsh, HugeLoginTimeoutIsClamped)
{
    install("say 'Password: '; IFS= read -r pw; say '\\n'; run");
    for (double seconds : { 1e10, 1e300, std::numeric_limits<double>::max() }) {
        CRemoteTaskRef task = passwordTask("echo remote-output");
        task->setLoginTimeout(seconds);
        ASSERT_EQ(launchError([&] { task->execute(); }), -1) << seconds;
        EXPECT_EQ(readAll(*task), "remote-output\r\n") << seconds;
        EXPECT_EQ(task->waitForCompletion(), 0) << seconds;
    }
}

// No password dialogue: the launch waits for the marker, which read() returns first.
TEST_F(FakeSsh, OtherHostTypesWaitForTheMarker)
{
    struct Case {
        const char* name;
        const char* script;
        long expected; // -1: launched
    } cases[] = {
        { "in by key", "run", -1 },
        { "banner and warning before the marker",
            "printf 'Authorised use only.\\nWarning: Permanently added fakehost.\\r\\n' >&2; sleep 0.2; run", -1 },
        { "password prompt", "say '\\rrender@fakehost'\\''s password: '; sleep 30", 999 },
        { "keyboard-interactive prompt", "say '\\r(render@fakehost) Password: '; sleep 30", 999 },
        { "refused", "echo 'ssh: connect to host fakehost port 22: Connection refused' >&2; exit 255", 997 },
    };
    for (int type : { 0, 1, 7 }) {
        for (const Case& c : cases) {
            install(c.script);
            CRemoteTaskRef task = localTask("echo", "remote-output");
            task->setHost(CRemoteTask::kHostPasswordLogin, CSTR("fakehost"));
            // Type 0 with a host: what a null host leaves after a host was set.
            task->setHost(static_cast<CRemoteTask::EHostType>(type), type == 0 ? nullptr : CSTR("fakehost"));
            task->setUser(CSTR("render"), CSTR(kPassword));
            const auto start = std::chrono::steady_clock::now();
            const long error = launchError([&] { task->execute(); });
            EXPECT_EQ(error, c.expected) << type << ": " << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << type << ": " << c.name;
            if (error == -1) {
                EXPECT_EQ(readAll(*task), "velmora_loggedin\r\nremote-output\r\n") << type << ": " << c.name;
                EXPECT_EQ(task->waitForCompletion(), 0) << type << ": " << c.name;
            }
            EXPECT_FALSE(task->isRunning()) << type << ": " << c.name;
            EXPECT_TRUE(tmp.entries().empty()) << type << ": " << c.name;
        }
    }
}

// The stand-in records what it can see of the launch: its arguments and
// environment, its parent's (the launch script's shell), and the script.
TEST_F(FakeSsh, PasswordIsInNoArgumentListEnvironmentScriptOrLog)
{
    const std::string seen = tmp / "seen";
    install("{ tr '\\0' ' ' < /proc/$$/cmdline; tr '\\0' '\\n' < /proc/$$/environ; "
            "tr '\\0' ' ' < /proc/$PPID/cmdline; tr '\\0' '\\n' < /proc/$PPID/environ; "
            "cat \"$(tr '\\0' '\\n' < /proc/$PPID/cmdline | sed -n 2p)\"; } > "
        + seen
        + "\n"
          "say 'Password: '; IFS= read -r pw; say '\\n'; run");
    testing_support::ConsoleCapture console;
    CRemoteTaskRef task = passwordTask("echo remote-output");
    task->execute();
    EXPECT_EQ(readAll(*task), "remote-output\r\n");
    task->waitForCompletion();

    const std::string record = readFile(seen);
    EXPECT_NE(record.find("echo velmora_loggedin; echo remote-output"), std::string::npos) << record;
    EXPECT_EQ(record.find(kPassword), std::string::npos) << record;
    for (const std::string& line : console.lines())
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST(PasswordPrompt, RecognisesTheClientsPrompts)
{
    struct Case {
        const char* text;
        bool prompt;
    } cases[] = {
        { "render@host's password: ", true },
        { "\r\n\rrender@host's password: ", true },
        { "\r(render@host) Password: ", true },
        { "Password: ", true },
        { "(other@host) Password: ", false },
        { "(render) Password: ", false },
        { "\rThe authenticity of host 'h' can't be established.", false },
        { "", false },
        { "\r\n", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(drelm::remote::isPasswordPrompt(c.text, "render"), c.prompt) << c.text;
}

} // namespace
