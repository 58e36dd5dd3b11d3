/*
 * Tests CPThread through CTestThread, whose runOnce counts its calls and then hands over to a
 * function given by the test. run starts a loop that pauses a number of seconds between turns,
 * exit asks it to stop and cuts the pause short, and sleepUntilThreadExits waits for the end. An
 * exception that leaves a turn ends the loop and is kept for getException. The tests poll the call
 * count and the running state, since turns happen on another thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/Thread.h"
#include "support/Eventually.h"

using namespace nimcore;
using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `turn` on every call of runOnce and stops its thread before its members go.
class CTestThread : public CPThread {
public:
    using Turn = std::function<void(CTestThread&)>;
    explicit CTestThread(Turn turn = {}, std::atomic<bool>* destroyed = nullptr)
        : _turn(std::move(turn)), _destroyed(destroyed)
    {
    }
    ~CTestThread() override
    {
        // The wait belongs in this destructor: by the time a base destructor runs, _turn is gone
        // and runOnce no longer reaches this class. The argument true also asks the loop to exit.
        // When the last reference goes on the thread itself, this call runs inside a turn and must
        // return without waiting for that turn.
        sleepUntilThreadExits(true, 10);
        if (_destroyed)
            *_destroyed = true;
    }
    int calls() const { return _calls; }

protected:
    void runOnce() override
    {
        // Counted before the turn runs, so a turn sees its own number: calls() is 3 during the
        // third.
        ++_calls;
        if (_turn)
            _turn(*this);
    }

private:
    Turn _turn;
    // May be null; otherwise the flag must outlive the object, as it is written from the
    // destructor.
    std::atomic<bool>* _destroyed;
    // Atomic because the loop's thread writes it while the test polls it.
    std::atomic<int> _calls{0};
};

using CTestThreadRef = CSharedObjectRef<CTestThread>;

TEST(ConcurrentThread, PausesTheIntervalBetweenCalls)
{
    constexpr auto interval = 50ms;
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    CTestThreadRef thread(new CTestThread([&](CTestThread&) {
        std::lock_guard lock(mutex);
        starts.push_back(Clock::now());
    }));

    // run takes seconds as a double, so 50 ms becomes 0.05.
    thread->run(std::chrono::duration<double>(interval).count());
    ASSERT_TRUE(eventually([&] { return thread->calls() >= 4; }));
    // Must come before the lock below: a turn blocked on the mutex would never finish, and this
    // wait would not either.
    thread->sleepUntilThreadExits(true, 10);

    std::lock_guard lock(mutex);
    // Gaps run from start to start and include the turn itself, so the interval is a lower bound.
    // Four calls give three gaps.
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], interval) << "between calls " << i << " and " << i + 1;
}

TEST(ConcurrentThread, ExitWakesALongPause)
{
    CTestThreadRef thread(new CTestThread);
    thread->run(1000);
    ASSERT_TRUE(eventually([&] { return thread->calls() == 1; }));

    thread->exit();
    EXPECT_TRUE(eventually([&] { return !thread->isThreadRunning(); }));
    // The woken pause has to end the loop without taking another turn.
    EXPECT_EQ(thread->calls(), 1);
}

TEST(ConcurrentThread, StateFollowsRunAndExit)
{
    CTestThreadRef thread(new CTestThread);
    EXPECT_FALSE(thread->isThreadRunning());
    EXPECT_FALSE(thread->isThreadExiting());

    thread->run(1000);
    // No polling needed: the thread counts as running by the time run returns.
    EXPECT_TRUE(thread->isThreadRunning());
    EXPECT_FALSE(thread->isThreadExiting());
    ASSERT_TRUE(eventually([&] { return thread->calls() == 1; }));
    EXPECT_TRUE(thread->isThreadRunning()) << "the loop ended while pausing";

    thread->exit();
    EXPECT_TRUE(thread->isThreadExiting());
    thread->sleepUntilThreadExits(false, 10);
    EXPECT_FALSE(thread->isThreadRunning());
    // The exiting mark outlasts the thread and is cleared by the next run, not by the end of the
    // loop.
    EXPECT_TRUE(thread->isThreadExiting());

    // A thread that has ended may be run again.
    thread->run(1000);
    EXPECT_TRUE(thread->isThreadRunning());
    EXPECT_FALSE(thread->isThreadExiting());
    // The count belongs to the object and carries over, so the first turn of the second run makes
    // it 2.
    EXPECT_TRUE(eventually([&] { return thread->calls() == 2; }));
}

TEST(ConcurrentThread, WaitingForANeverStartedThreadReturns)
{
    CTestThreadRef thread(new CTestThread);
    thread->sleepUntilThreadExits(false, 10);
    EXPECT_FALSE(thread->isThreadExiting());
    thread->sleepUntilThreadExits(true, 10);
    // With true the exit request is recorded even though no thread was ever started; with false
    // the mark stayed clear.
    EXPECT_TRUE(thread->isThreadExiting());
    EXPECT_FALSE(thread->isThreadRunning());
    EXPECT_EQ(thread->calls(), 0);
}

TEST(ConcurrentThread, RejectsBadArguments)
{
    CTestThreadRef thread(new CTestThread);
    // NaN needs its own case because it compares false with every number, so a check for interval
    // < 0 alone would let it pass.
    for (double interval : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(interval);
        EXPECT_THROW(thread->run(interval), CParamException);
        EXPECT_FALSE(thread->isThreadRunning());
    }
    for (int poll : {0, -5})
        EXPECT_THROW(thread->sleepUntilThreadExits(false, poll), CParamException) << poll;
}

TEST(ConcurrentThread, RunningTwiceIsAParamException)
{
    CTestThreadRef thread(new CTestThread);
    thread->run(1000);
    try {
        thread->run(1000);
        FAIL() << "the second run() did not throw";
    } catch (const CParamException& e) {
        EXPECT_EQ(e.getType(), kParamExceptionType);
        EXPECT_STREQ(e.getMessage(), "thread is already running");
    }
    // The refused call must leave the first loop going.
    EXPECT_TRUE(thread->isThreadRunning());
}

TEST(ConcurrentThread, AnExceptionEndsTheLoopAndIsKept)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        // Takes an exception_ptr, whose content can be examined only by rethrowing it.
        std::function<void(std::exception_ptr)> check;
    };
    const Case cases[] = {
        {"foundation exception", [] { CParamException("turn failed").Throw(); },
         [](std::exception_ptr e) {
             try {
                 std::rethrow_exception(e);
             } catch (const CParamException& p) {
                 EXPECT_STREQ(p.getMessage(), "turn failed");
             }
         }},
        {"not an exception class", [] { throw 42; },
         [](std::exception_ptr e) {
             try {
                 std::rethrow_exception(e);
             } catch (int value) {
                 EXPECT_EQ(value, 42);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two turns pass normally and the third throws, so the count stops at 3.
        CTestThreadRef thread(new CTestThread([&](CTestThread& self) {
            if (self.calls() == 3)
                c.raise();
        }));
        thread->run(0);
        ASSERT_TRUE(eventually([&] { return !thread->isThreadRunning(); }));
        EXPECT_EQ(thread->calls(), 3);
        ASSERT_TRUE(thread->getException());
        c.check(thread->getException());

        // A new run starts clean.
        thread->run(1000);
        // The new run begins with call 4, which does not raise, so an exception found here could
        // only be the old one.
        EXPECT_FALSE(thread->getException());
    }
}

TEST(ConcurrentThread, ReleasingTheLastReferenceWaitsForTheTurn)
{
    std::atomic<bool> finished{false};
    CThreadRef thread(new CTestThread([&](CTestThread& self) {
        // Stay in this turn until the destructor has asked the loop to exit.
        if (eventually([&] { return self.isThreadExiting(); }))
            std::this_thread::sleep_for(20ms);
        // Written last in the turn, so it is still false if the destructor returns too early.
        finished = true;
    }));
    thread->run(0);
    // The count rises before the turn's function runs, so 1 means the turn is under way and cannot
    // end before an exit is requested.
    ASSERT_TRUE(eventually([&] { return dynamic_cast<CTestThread&>(*thread).calls() == 1; }));

    // Drops the only reference. The destructor's exit request lets the turn go on, and its wait
    // has to outlast the 20 ms sleep.
    thread = nullptr;
    EXPECT_TRUE(finished) << "the object went while its runOnce was under way";
}

TEST(ConcurrentThread, TheLastReferenceMayGoOnTheThreadItself)
{
    std::atomic<bool> destroyed{false};
    CThreadRef holder;
    // Taken out of `holder` before it goes, so that nothing writes `holder` afterwards.
    auto* thread = new CTestThread([&](CTestThread&) { CThreadRef last(std::move(holder)); }, &destroyed);
    // Gives the object its only reference, and must precede run, because the first turn moves that
    // reference out of holder.
    holder = thread;
    thread->run(0);  // the loop may release the object as soon as run() returns
    // Reads the flag alone, since thread may already point to a destroyed object.
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST(ConcurrentThread, PriorityFollowsTheSchedulingPolicy)
{
    CTestThreadRef thread(new CTestThread);
    thread->run(1000);
    EXPECT_EQ(thread->getPriority(), 0);  // normal time-shared threads have only 0
    thread->setPriority(0);
    try {
        // On a running thread the priority is applied at once, so the failure shows here and not
        // at the next run.
        thread->setPriority(50);
        FAIL() << "setPriority(50) did not throw";
    } catch (const CParamException& e) {
        EXPECT_NE(std::string(e.getMessage()).find("thread priority 50"), std::string::npos) << e.getMessage();
    }
    EXPECT_TRUE(thread->isThreadRunning());
}

TEST(ConcurrentThread, APriorityThatCannotApplyStopsRun)
{
    CTestThreadRef thread(new CTestThread);
    // Accepted for now, as there is no thread to apply it to; run tries it and throws.
    thread->setPriority(50);
    EXPECT_THROW(thread->run(0), CParamException);
    EXPECT_FALSE(thread->isThreadRunning());
    EXPECT_EQ(thread->calls(), 0);

    // The failed run leaves the object usable: with a priority that can apply, it starts normally.
    thread->setPriority(0);
    thread->run(1000);
    EXPECT_TRUE(eventually([&] { return thread->calls() == 1; }));
}

}  // namespace
