// Reachability inside the private namespace that namespace_setup.sh shapes:
// 127.0.0.3 unreachable, 127.0.0.2 port 9 dropping SYNs (one retry), drelm0
// holding 10.9.8.7 and fd00:9:8::7.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "CheckerSupport.h"
#include "support/E2E.h"

using namespace drelm;
using checker_support::checker;
using checker_support::closedPort;
using checker_support::expectReachedAndForgotten;
using checker_support::expectRefused;
using checker_support::Listener;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kDropping = "tcp://127.0.0.2:9";
const char* const kUnreachable = "tcp://127.0.0.3:80";

class Reachability : public testing_support::E2ETest {};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(Reachability, ListeningServerIsReachedAndOurAddressIsTheLocalEnd)
{
    for (const char* host : { "127.0.0.1", "[::1]", "10.9.8.7", "[fd00:9:8::7]" }) {
        Listener server(host);
        ASSERT_TRUE(server) << "no " << host << " in the namespace";
        expectReachedAndForgotten(server.url());
    }
}

TEST_F(Reachability, OurAddressKeepsTheServersSchemeAndPort)
{
    Listener server("10.9.8.7");
    ASSERT_TRUE(server);
    const auto c = checker("http://10.9.8.7:" + std::to_string(server.port()) + "/status");
    ASSERT_EQ(c->checkServerAccess(5), kAccessOK);
    EXPECT_EQ(c->ourAddress()->getString(false)->str(), "http://10.9.8.7:" + std::to_string(server.port()) + "/status");
}

TEST_F(Reachability, RefusedPortIsAConnectFailure)
{
    for (const std::string host : { "127.0.0.1", "[::1]" })
        expectRefused("tcp://" + host + ":" + std::to_string(closedPort(host)));
}

TEST_F(Reachability, UnreachableRouteIsReportedByBothStages)
{
    const auto c = checker(kUnreachable);
    const auto start = Clock::now();
    EXPECT_EQ(c->checkHost(5), kAccessHostUnreachable);
    EXPECT_EQ(c->checkServer(5), kAccessHostUnreachable);
    EXPECT_EQ(c->checkServerAccess(5), kAccessHostUnreachable);
    EXPECT_LT(secondsSince(start), 2.5) << "the route fails connect at once";
}

TEST_F(Reachability, SilentHostTimesOutAfterTheLimitWithoutTheBlockingStage)
{
    const auto c = checker(kDropping);
    const auto start = Clock::now();
    EXPECT_EQ(c->checkServerAccess(0.5), kAccessTimedOut);
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 0.49);
    // The blocking connect would take about 3 s (one SYN retry).
    EXPECT_LT(elapsed, 2.5);
    EXPECT_THROW(c->ourAddress(), nimcore::CParamException);
}

TEST_F(Reachability, LimitsThatMeanNoWaitEndAtOnce)
{
    const auto c = checker(kDropping);
    for (double limit : { 0.0, 0.0004, -1.0, -1e300, std::numeric_limits<double>::quiet_NaN() }) {
        const auto start = Clock::now();
        EXPECT_EQ(c->checkHostAccess(limit), kAccessTimedOut) << limit;
        EXPECT_LT(secondsSince(start), 0.4) << limit;
    }
}

TEST_F(Reachability, BlockingStageAloneTimesOutAtTheSystemsLimit)
{
    const auto c = checker(kDropping);
    const auto start = Clock::now();
    EXPECT_EQ(c->checkServer(0.1), kAccessTimedOut);
    EXPECT_GE(secondsSince(start), 1.0) << "the time limit does not bound this stage";
}

}  // namespace
