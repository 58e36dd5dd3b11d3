#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CheckerSupport.h"
#include "ThrownText.h"
#include "drelm/CServerAccessChecker.h"

using namespace drelm;
using checker_support::checker;
using checker_support::closedPort;
using checker_support::Listener;
using checker_support::openDescriptors;
using net_support::thrownText;

namespace {

TEST(ServerAccessChecker, ParsesTheHostOnceAtConstruction)
{
    struct Case {
        const char* url;
        std::vector<unsigned char> head;  // family and port bytes
    };
    const Case cases[] = {
        { "tcp://10.0.0.7:8000", { 2, 0, 0x1F, 0x40 } },
        { "tcp://127.1:22", { 2, 0, 0, 22 } },
        { "tcp://[::1]:8000", { 10, 0, 0x1F, 0x40 } },
        { "tcp://fe80..1:22", { 10, 0, 0, 22 } },
    };
    for (const Case& c : cases) {
        const auto buffer = checker(c.url)->serverSocketAddress(CURLRef(new CURL(c.url)));
        const auto* bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), c.head) << c.url;
        EXPECT_EQ(buffer->getLength(), c.head[0] == 2 ? 16 : 28) << c.url;
    }
    for (const char* url : { "tcp://server.example:80", "tcp://fe80..1%25en0:80", "tcp:///nohost" }) {
        EXPECT_EQ(thrownText([&] { checker(url); }), std::string("1 server address ") + url + " couldn't be parsed");
    }
    EXPECT_EQ(thrownText([] { CServerAccessChecker(nullptr); }), "2 Error: serverAddress is null!");
}

TEST(ServerAccessChecker, ReachesAListeningServerAndRecordsOurAddress)
{
    for (const char* host : { "127.0.0.1", "[::1]" }) {
        SCOPED_TRACE(host);
        Listener server(host);
        if (!server)
            GTEST_SKIP() << "no " << host << " here";
        const auto c = checker(server.url());
        EXPECT_EQ(thrownText([&] { c->ourAddress(); }), "1 haven't connected to server " + server.url());
        EXPECT_EQ(c->checkServerAccess(5), kAccessOK);
        EXPECT_EQ(c->ourAddress()->getString(false)->str(), server.url()) << "local end on loopback: the same host";
        EXPECT_EQ(c->checkHostAccess(5), kAccessOK);
        EXPECT_EQ(thrownText([&] { c->ourAddress(); }), "1 haven't connected to server " + server.url())
            << "a later check forgets it";
        EXPECT_EQ(c->serverAddress()->getString(false)->str(), server.url());
    }
}

TEST(ServerAccessChecker, RefusedPortAnswersTheProbeButFailsTheConnect)
{
    const std::string url = "tcp://127.0.0.1:" + std::to_string(closedPort());
    const auto c = checker(url);
    EXPECT_EQ(c->checkHost(5), kAccessOK);
    EXPECT_EQ(c->checkServer(5), kAccessConnectFailed);
    EXPECT_EQ(c->checkServerAccess(5), kAccessConnectFailed);
    EXPECT_THROW(c->ourAddress(), nimcore::CParamException);
}

TEST(ServerAccessChecker, AnyTimeLimitIsAWaitThatEnds)
{
    // Huge, infinite, NaN and negative limits: no undefined conversion and no endless wait.
    Listener server("127.0.0.1");
    ASSERT_TRUE(server);
    const auto c = checker(server.url());
    for (double limit : { 0.0, 0.0004, 2.5, 1e300, std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::quiet_NaN(), -1.0, -1e300 }) {
        const EAccessResult result = c->checkHostAccess(limit);
        // With no wait, a loopback connect may still be pending.
        EXPECT_TRUE(result == kAccessOK || (!(limit > 0.0005) && result == kAccessTimedOut)) << limit << ": " << result;
    }
}

TEST(ServerAccessChecker, LeavesNoDescriptorBehind)
{
    Listener server("127.0.0.1");
    ASSERT_TRUE(server);
    const auto c = checker(server.url());
    const auto refused = checker("tcp://127.0.0.1:" + std::to_string(closedPort()));
    const size_t before = openDescriptors();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c->checkServerAccess(5), kAccessOK);
        EXPECT_EQ(refused->checkServerAccess(5), kAccessConnectFailed);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
