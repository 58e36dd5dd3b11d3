#pragma once
// A remote task test against the harness's sshd servers, as its test user: the
// user, the password, the servers' keys trusted, and reading a task's lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RemoteTestSupport.h"
#include "support/E2E.h"

namespace remotetest {

using testing_support::environment;

inline std::string line(CRemoteTask& task)
{
    long size = 4096;
    nimcore::CBufferRef buffer = task.read(size);
    return buffer ? std::string(static_cast<const char*>(buffer->getBufferPtr()), size) : std::string();
}

// The rest of the output without the note that the client itself prints at the
// end of a -t session ("Shared connection to HOST closed." over a master).
inline std::string rest(CRemoteTask& task, const std::string& host)
{
    std::string text = readAll(task);
    for (const std::string& note : { "Shared connection to " + host + " closed.\r\n", "Connection to " + host + " closed.\r\n" })
        if (text.ends_with(note)) {
            text.resize(text.size() - note.size());
            break;
        }
    return text;
}

// How many lines of an sshd log contain `text`.
inline size_t logCount(const std::string& log, const std::string& text)
{
    std::istringstream lines(readFile(log));
    size_t count = 0;
    for (std::string entry; std::getline(lines, entry);)
        count += entry.find(text) != std::string::npos;
    return count;
}

class SshTest : public testing_support::E2ETest {
protected:
    // A test that needs the harness's --hosts addresses, at least `hostsNeeded` of them, skips without them.
    explicit SshTest(size_t hostsNeeded = 0) : _hostsNeeded(hostsNeeded) { }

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
        std::istringstream words(environment("DRELM_SSH_HOSTS"));
        hosts.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        if (hosts.size() < _hostsNeeded)
            GTEST_SKIP() << "needs scripts/test-hosts --hosts " << _hostsNeeded << " or more";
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

    size_t loginsOnManyHosts() { return logCount(environment("DRELM_SSH_HOSTS_LOG"), "Accepted password for " + user + " "); }

    std::string user;
    std::string password;
    std::string knownHosts;
    std::vector<std::string> hosts; // the --hosts addresses

private:
    size_t _hostsNeeded;
};

} // namespace remotetest
