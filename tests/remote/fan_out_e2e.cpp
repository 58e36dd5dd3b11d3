// drelm-probe run on many hosts at once, as a user runs it, against the harness's sshd.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <sys/wait.h>

#include "SharedConnections.h"
#include "SshFixture.h"

namespace {

using namespace remotetest;

// `status` stays -1 when the pipe cannot be opened or the shell behind it is ended by a signal, so
// it never looks like an exit status of the probe.
struct ProbeRun {
    std::string output;
    int status = -1;
};

class FanOut : public SshTest {
protected:
    FanOut() : SshTest(5) { }

    // The base class goes first and may skip or fail on its own account; the probe is looked for
    // only if it did neither, so the first reason given stands.
    void SetUp() override
    {
        SshTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure() && !std::filesystem::exists(kProbe))
            GTEST_SKIP() << "needs " << kProbe;
    }

    // The probe with the password on standard input; its standard output and exit status.
    ProbeRun probe(const std::string& options) { return probe(options, environment("DRELM_SSH_PASSWORD_FILE")); }

    // The command line goes through the local shell, which redirects the password file to standard
    // input. `options` is pasted in as it is, so callers must quote whatever that shell is not to
    // interpret, such as the remote command.
    ProbeRun probe(const std::string& options, const std::string& passwordFile)
    {
        const std::string command
            = std::string(kProbe) + " run --user " + user + " --password-stdin " + options + " < " + passwordFile;
        ProbeRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[4096];
        // Reads to the end of the output before pclose waits for the exit. Closing earlier could
        // end a probe that is still writing with a broken pipe.
        for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            run.output.append(buffer, count);
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // A relative path, so these tests find the probe only when started from the directory that
    // holds bin.
    static constexpr const char* kProbe = "bin/drelm-probe";
};

// Lines prefixed and whole, in each host's order; then the summary, in the order given.
TEST_F(FanOut, PrefixesEveryLineWithItsHostAndSummarisesEachHost)
{
    const std::string refusing = "127.0.0.3"; // nothing listens there
    // The remote shell sees which address it serves: one host's command fails.
    const std::string command = "'echo one; echo two; case \\$SSH_CONNECTION in *\\ " + hosts[1] + "\\ 22) exit 3;; esac'";
    // With several hosts, one failure of either kind makes the probe's own status 1, even where a
    // command ended with 3. The second case has four targets but two jobs, so hosts cannot all run
    // together, yet the summary keeps the order given.
    struct Case {
        const char* what;
        std::vector<std::string> targets;
        std::string options;
        std::vector<std::string> summary; // per target
        int status;
    } cases[] = {
        { "every host succeeds", { hosts[0], hosts[2], hosts[3] }, "", { "exit 0", "exit 0", "exit 0" }, 0 },
        { "a refusing host and a failing command, two at a time", { hosts[0], refusing, hosts[1], hosts[2] },
            "--jobs 2", { "exit 0", "login failed", "exit 3", "exit 0" }, 1 },
        { "shared connections", { hosts[2], hosts[3] }, "--share-connection", { "exit 0", "exit 0" }, 0 },
    };
    for (const Case& c : cases) {
        std::string options = c.options;
        for (const std::string& host : c.targets)
            options += " --host " + host;
        // The local shell strips the single quotes and leaves the backslash before
        // $SSH_CONNECTION, which keeps the variable for a later shell to expand. Its value ends
        // with the server's address and port, so the pattern matches on hosts[1] alone.
        const ProbeRun run = probe(options + " -- " + command);
        std::string summary = "--- summary\n";
        for (size_t i = 0; i < c.targets.size(); ++i)
            summary += c.targets[i] + ": " + c.summary[i] + "\n";
        EXPECT_EQ(run.status, c.status) << c.what;
        // Must stop the test on failure: the next line subtracts the summary's length from the
        // output's, which would wrap around if the output were shorter.
        ASSERT_TRUE(run.output.ends_with(summary)) << c.what << ":\n" << run.output;
        std::istringstream lines(run.output.substr(0, run.output.size() - summary.size()));
        std::map<std::string, std::string> byHost;
        for (std::string entry; std::getline(lines, entry);) {
            const size_t colon = entry.find(": ");
            ASSERT_NE(colon, std::string::npos) << c.what << ": " << entry;
            byHost[entry.substr(0, colon)] += entry.substr(colon + 2) + "\n";
        }
        // Looking up a host that printed nothing gives an empty string, which is what a failed
        // login must leave. The host that exits with 3 still has both lines, since its exit comes
        // after the echoes.
        for (size_t i = 0; i < c.targets.size(); ++i)
            EXPECT_EQ(byHost[c.targets[i]], c.summary[i] == "login failed" ? "" : "one\ntwo\n") << c.what << " " << c.targets[i];
    }
}

// Hosts whose login fails print nothing but their summary line, which says why.
TEST_F(FanOut, NamesEachLoginFailureInTheSummary)
{
    const std::string wrongPassword = environment("TMPDIR") + "/wrong-password";
    writeFile(wrongPassword, "not-the-password", 0600);
    struct Case {
        const char* what;
        std::string passwordFile;
        bool trusted; // the servers' keys in known_hosts
        std::string failure;
    } cases[] = {
        { "wrong password", wrongPassword, true, "permission denied" },
        { "unknown host key", environment("DRELM_SSH_PASSWORD_FILE"), false, "host unknown" },
    };
    for (const Case& c : cases) {
        // The unknown-key case uses the right password, so the missing key is the only thing that
        // can fail. The setting outlasts the loop, hence the call after it that restores trust.
        trustServers(c.trusted);
        // A login over a shared connection must report the same reason in the same words as a
        // direct one.
        for (const char* share : { "", "--share-connection " }) {
            const ProbeRun run = probe(share + std::string("--host ") + hosts[0] + " --host " + hosts[1] + " -- 'echo never'", c.passwordFile);
            EXPECT_EQ(run.status, 1) << c.what << share;
            EXPECT_EQ(run.output, "--- summary\n" + hosts[0] + ": " + c.failure + "\n" + hosts[1] + ": " + c.failure + "\n")
                << c.what << share;
        }
    }
    trustServers(true);
}

// The probe's masters end with it, so that a run leaves nothing behind.
TEST_F(FanOut, ProgramEndStopsItsMasters)
{
    // No other test of this fixture uses hosts[4], so the master and socket looked for below can
    // only come from this run. With a single host the output has no prefix and the command's
    // status 3 is passed on as the probe's own.
    const ProbeRun run = probe("--share-connection --host " + hosts[4] + " -- 'echo one; exit 3'");
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.output.starts_with("one\r\n")) << run.output;
    const std::string socket = drelm::remote::sharedSocketPath(user, hosts[4]);
    // Polled for up to five seconds, because the master may still be going down when the probe has
    // already returned.
    EXPECT_TRUE(testing_support::eventually([&] { return !std::filesystem::exists(socket); }, std::chrono::seconds(5)));
    // A missing socket does not prove that the process is gone. OpenSSH retitles a master in the
    // background to "ssh: " and its socket path, so the command lines of the running processes are
    // searched for that.
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
        EXPECT_FALSE(readFile(entry.path().string() + "/cmdline").starts_with("ssh: " + socket)) << entry.path();
}

} // namespace
