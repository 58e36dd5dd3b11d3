#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CheckerSupport.h"
#include "ThrownText.h"
#include "support/Process.h"
#include "drelm/CServerAccessChecker.h"

using namespace drelm;
using checker_support::checker;
using checker_support::closedPort;
using checker_support::expectReachedAndForgotten;
using checker_support::expectRefused;
using checker_support::Listener;
using testing_support::openDescriptorCount;
using net_support::thrownText;

namespace {

// What an address parses to is checked in SocketAddressFromURL.GivesLinuxSocketAddresses.
TEST(ServerAccessChecker, ConstructionRefusesANullOrUnparsableServerAddress)
{
    for (const char* url : { "tcp://server.example:80", "tcp://fe80..1%25en0:80", "tcp:///nohost" }) {
        EXPECT_EQ(thrownText([&] { checker(url); }), std::string("1 server address ") + url + " couldn't be parsed");
    }
    EXPECT_EQ(thrownText([] { CServerAccessChecker(nullptr); }), "2 Error: serverAddress is null!");
}

TEST(ServerAccessChecker, ReachesAListeningServerAndRecordsOurAddress)
{
    for (const char* host : { "127.0.0.1", "[::1]" }) {
        Listener server(host);
        if (!server)
            GTEST_SKIP() << "no " << host << " here";
        expectReachedAndForgotten(server.url());
    }
}

TEST(ServerAccessChecker, RefusedPortAnswersTheProbeButFailsTheConnect)
{
    expectRefused("tcp://127.0.0.1:" + std::to_string(closedPort()));
}

TEST(ServerAccessChecker, AFailedDirectCheckServerKeepsOurAddressAFailedCheckServerAccessForgetsIt)
{
    std::optional<Listener> server(std::in_place, "127.0.0.1");
    ASSERT_TRUE(*server);
    const std::string url = server->url();
    const auto c = checker(url);
    ASSERT_EQ(c->checkServerAccess(5), kAccessOK);
    const nimcore::CURLRef recorded = c->ourAddress();
    server.reset();  // nothing listens at the port any more

    EXPECT_EQ(c->checkServer(5), kAccessConnectFailed);
    EXPECT_EQ(c->ourAddress().get(), recorded.get()) << "a failed checkServer leaves the recorded address";
    EXPECT_NE(c->checkServerAccess(5), kAccessOK);
    checker_support::expectNoOurAddress(*c, url);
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
    const size_t before = openDescriptorCount();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c->checkServerAccess(5), kAccessOK);
        EXPECT_EQ(refused->checkServerAccess(5), kAccessConnectFailed);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
