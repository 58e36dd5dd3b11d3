// The e2e harness as a test binary sees it: run by scripts/test-hosts as its test user, with
// the password file and both sshd servers inside the network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "drelm/nimcore/UniqueFd.h"
#include "support/E2E.h"

namespace {

using testing_support::environment;
using E2E = testing_support::E2ETest;

// The effective uid is looked up in the password database, so the name and home directory in the
// environment must agree with the account itself, which must not be root.
TEST_F(E2E, RunsAsTheTestUser)
{
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr) << "no password entry for uid " << ::geteuid();
    EXPECT_NE(::geteuid(), 0u);
    EXPECT_EQ(entry->pw_name, environment("DRELM_SSH_USER"));
    EXPECT_EQ(entry->pw_dir, environment("HOME"));
}

TEST_F(E2E, PasswordFileIsPrivateAndHoldsThePassword)
{
    const std::string path = environment("DRELM_SSH_PASSWORD_FILE");
    ASSERT_FALSE(path.empty()) << "DRELM_SSH_PASSWORD_FILE is not set";
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << path;

    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path << ": " << std::strerror(errno);
    // Stream buffer iterators skip no whitespace, so a trailing line break would stay in the
    // string and be found below.
    const std::string password { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    EXPECT_GE(password.size(), 32u);
    EXPECT_EQ(password.find_first_of("\r\n"), std::string::npos) << "the password ends at the end of the file";
}

// Each server answers a TCP connection on port 22 with its SSH version line.
class SshServer : public E2E, public ::testing::WithParamInterface<const char*> { };

TEST_P(SshServer, AnswersWithTheSshVersionLine)
{
    const std::string host = environment(GetParam());
    ASSERT_FALSE(host.empty()) << GetParam() << " is not set";
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(22);
    // inet_pton gives 1 only for a numeric address, so the variable must hold dotted IPv4 and not
    // a host name.
    ASSERT_EQ(::inet_pton(AF_INET, host.c_str(), &address.sin_addr), 1) << GetParam() << "=" << host;

    const nimcore::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(socket.get(), 0) << std::strerror(errno);
    // Bounds each read at ten seconds: a server that accepts but stays silent makes read() return
    // -1 and the test fail, not hang.
    const timeval limit { 10, 0 };
    ASSERT_EQ(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0) << std::strerror(errno);
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << host << ":22: " << std::strerror(errno);

    // Reading single bytes stops right at the line break. The limit of 255 ends the loop for a
    // server that never sends one, and a stream that closes early fails with what had arrived.
    std::string line;
    char byte = 0;
    while (line.size() < 255 && line.find('\n') == std::string::npos) {
        const ssize_t got = ::read(socket.get(), &byte, 1);
        ASSERT_EQ(got, 1) << host << ":22 after \"" << line
                          << "\": " << (got < 0 ? std::strerror(errno) : "end of stream");
        line += byte;
    }
    EXPECT_TRUE(line.starts_with("SSH-2.0-")) << host << ":22 sent \"" << line << "\"";
}

// The parameters are names of environment variables, read when the test runs, so an unset one
// fails that test with its name.
INSTANTIATE_TEST_SUITE_P(Harness, SshServer, ::testing::Values("DRELM_SSH_HOST", "DRELM_SSH_KBD_HOST"));

} // namespace
