/*
 * Tests CCondition with real threads, then the scope of CMonitor's lock and the starting count of
 * CCountedCondition. The condition is treated as a level: notify() sets it, suspend() clears it,
 * and wait() passes while it is set without clearing it. The waiting threads count their arrivals
 * and returns in atomics, and the test thread polls these with a time limit, so a lost wake-up
 * becomes a failed check. A check that a thread stays blocked first gives it time with settle().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drelm/CCondition.h"
#include "drelm/CCountedCondition.h"
#include "drelm/CMonitor.h"
#include "drelm/nimcore/Exception.h"
#include "support/Eventually.h"

using namespace drelm;
using namespace testing_support;

namespace {

// A condition and threads blocked in its wait(); whatever a failed test leaves
// blocked is released at the end.
class ConcurrentCondition : public ::testing::Test {
protected:
    // Has to come before condition() and startWaiters(), because the optional is empty until then.
    void make(bool signalled) { _condition.emplace(signalled); }
    CCondition& condition() { return *_condition; }

    void startWaiters(int count)
    {
        for (int i = 0; i < count; ++i)
            _waiters.emplace_back([this] {
                // Counted just before wait(), so startWaiters() can return while a thread isn't
                // blocked yet. Tests that need it blocked call settle() afterwards.
                ++_arrived;
                condition().wait();
                ++_returned;
            });
        // Compares with the total, so that further calls in the same test would count correctly.
        // On failure ASSERT_TRUE leaves this helper, not the test.
        ASSERT_TRUE(eventually([&] { return _arrived == static_cast<int>(_waiters.size()); }));
    }
    bool allReturned() const { return _returned == static_cast<int>(_waiters.size()); }

    void TearDown() override
    {
        // One notify() should do; a condition that lets too few through gets one per waiter.
        for (size_t i = 0; i < _waiters.size() && !allReturned(); ++i) {
            condition().notify();
            eventually([&] { return allReturned(); }, 2s);
        }
        // Destroying a std::thread that is still joinable ends the whole process, so the waiters
        // are joined before the fixture goes.
        for (auto& waiter : _waiters)
            waiter.join();
    }

    std::optional<CCondition> _condition;
    std::vector<std::thread> _waiters;
    std::atomic<int> _arrived{0};
    std::atomic<int> _returned{0};
};

struct LevelCase {
    const char* name;
    bool initial;
    const char* operations;  // n = notify(), s = suspend(), in order
    bool signalled;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LevelCase. Without it a failure would print the bytes of the struct.
void PrintTo(const LevelCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConcurrentConditionLevel : public ConcurrentCondition, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ConcurrentConditionLevel, WaitersFollowTheState)
{
    const LevelCase& c = GetParam();
    make(c.initial);
    // Any letter other than n counts as suspend().
    for (const char* op = c.operations; *op; ++op)
        *op == 'n' ? condition().notify() : condition().suspend();
    EXPECT_EQ(static_cast<bool>(condition()), c.signalled);

    constexpr int kWaiters = 3;
    startWaiters(kWaiters);
    if (c.signalled) {
        EXPECT_TRUE(eventually([&] { return allReturned(); })) << "a wait() blocked while signalled";
    } else {
        // Gives the waiters time to get through wrongly; checked at once, the count could be 0
        // just because they hadn't run.
        settle();
        EXPECT_EQ(_returned, 0) << "a wait() returned while not signalled";
        condition().notify();
        EXPECT_TRUE(eventually([&] { return allReturned(); })) << _returned << " of " << kWaiters << " returned";
    }
    EXPECT_TRUE(condition()) << "waiting consumed the signal";
}

// "nns" shows that notifications don't add up: the state goes true, true, false, while a counter
// would still have one left.
const LevelCase kLevelCases[] = {
    {"MadeNotSignalled", false, "", false},
    {"MadeSignalled", true, "", true},
    {"NotifiedBeforeAnyWait", false, "n", true},
    {"NotifiedTwiceSuspendedOnce", false, "nns", false},
    {"SuspendedWhenSignalled", true, "s", false},
    {"SuspendedThenNotified", true, "sn", true},
};

// GoogleTest builds the test names from these, so a new case needs a unique name of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(, ConcurrentConditionLevel, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConcurrentCondition, OneNotifyReleasesEveryBlockedWaiter)
{
    make(false);
    startWaiters(2);
    settle();
    // One call for two blocked threads: a notify() that woke a single thread would leave the count
    // at 1.
    condition().notify();
    EXPECT_TRUE(eventually([&] { return allReturned(); })) << _returned << " of 2 returned";
    EXPECT_TRUE(condition());
}

TEST_F(ConcurrentCondition, SuspendDoesNotReleaseABlockedWaiter)
{
    make(false);
    startWaiters(1);
    settle();
    condition().suspend();
    settle();
    EXPECT_EQ(_returned, 0) << "suspend() released a waiter";

    condition().notify();
    EXPECT_TRUE(eventually([&] { return allReturned(); }));
}

// Two threads hand a turn back and forth; a lost wake-up stalls them.
TEST(ConcurrentConditionPingPong, LosesNoWakeUp)
{
    constexpr int kRounds = 2000;
    CCondition ping(false), pong(false);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};

    std::thread answerer([&] {
        while (!stop) {
            ping.wait();
            // The suspend must come before pong.notify(). In the other order the caller could
            // already have sent its next ping, this suspend would wipe it out, and both threads
            // would wait for good. The caller keeps the same order with pong.suspend() before its
            // next ping.
            ping.suspend();
            pong.notify();
        }
    });
    std::thread caller([&] {
        for (int i = 0; i < kRounds && !stop; ++i) {
            ping.notify();
            pong.wait();
            pong.suspend();
            ++rounds;
        }
    });
    EXPECT_TRUE(eventually([&] { return rounds == kRounds; })) << "stalled after " << rounds << " rounds";

    // Set before the two notifies, so that a thread they wake finds it true. After the last round
    // the answerer can be blocked in ping.wait() and needs such a wake-up to leave its loop.
    stop = true;
    ping.notify();
    pong.notify();
    caller.join();
    answerer.join();
}


TEST(ConcurrentMonitor, HoldsTheLockUntilItsScopeIsLeft)
{
    struct Case {
        const char* name;
        bool raise;
    };
    for (const Case c : {Case{"scope ends", false}, Case{"exception leaves", true}}) {
        SCOPED_TRACE(c.name);
        nimcore::CSharedObjectRef<nimcore::CMutex> mutex(new nimcore::CMutex);
        // Declared outside the try block, so the result is still there to check once the monitor
        // is gone.
        bool heldInside = true;
        try {
            CMonitor monitor(mutex);
            heldInside = !freeForAnotherThread(mutex);
            if (c.raise)
                throw std::runtime_error("leaving");
        } catch (const std::runtime_error&) {
            // Unwinding destroys the monitor before the handler's body runs, so the mutex must
            // already be free here.
            EXPECT_TRUE(freeForAnotherThread(mutex)) << "still locked when the exception arrived";
        }
        EXPECT_TRUE(heldInside);
        EXPECT_TRUE(freeForAnotherThread(mutex));
    }
}

// At namespace scope, so the reporter's lambda can count without capturing anything.
std::atomic<int> nullReports{0};

TEST(Monitor, ANullReferenceIsReportedAndThrown)
{
    // The counter outlives the test, so a repeated run in the same process must start from 0
    // again.
    nullReports = 0;
    const auto previous = nimcore::CSharedObject::setNullRefReporter([] { ++nullReports; });
    nimcore::CSharedObjectRef<nimcore::CMutex> none;
    EXPECT_THROW(CMonitor monitor(none), nimcore::CNullPointerException);
    EXPECT_EQ(nullReports, 1);
    // The reporter is shared by the whole process, so the previous one is put back for the tests
    // that follow.
    nimcore::CSharedObject::setNullRefReporter(previous);
}

TEST(CountedCondition, StartsAtItsCount)
{
    // A negative start is kept as given: -3 reads back as -3 and isn't raised to 0.
    for (int count : {0, 1, 5, -3})
        EXPECT_EQ(CCountedCondition(count).getCount(), count);
}

}  // namespace
