/*
 * Tests CConditionalMutex, whose holder can set a value on unlocking that other threads wait for,
 * and whether a held CMutex looks busy to another thread. The fixture's waiters raise _arrived
 * before they block and _released once they hold the lock, and the tests poll these counters.
 * TearDown keeps setting the awaited value until the waiters are out, then joins them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "drelm/nimcore/Mutex.h"
#include "support/Eventually.h"

using namespace nimcore;
using namespace testing_support;

namespace {

using CConditionalMutexRef = CSharedObjectRef<CConditionalMutex>;

// Threads that each wait for a value of one conditional mutex and count themselves out.
class ConcurrentConditionalMutex : public ::testing::Test {
protected:
    void startWaiters(int count, int value)
    {
        _waitValue = value;
        for (int i = 0; i < count; ++i)
            _waiters.emplace_back([this, value] {
                ++_arrived;
                // Returns with the lock held; without the unlock below, the next waiter could not
                // get through.
                _mutex->lockWhenValueSet(value);
                ++_released;
                _mutex->unlock();
            });
        // _arrived goes up before the wait, so the full count shows only that the threads are
        // about to block.
        ASSERT_TRUE(eventually([&] { return _arrived == static_cast<int>(_waiters.size()); }));
        settle();  // let them block
    }
    void setValue(int value)
    {
        _mutex->lock();
        _mutex->unlockAndSetValue(value);
    }
    void TearDown() override
    {
        // Whatever a failed test left blocked gets out, one wake-up per waiter at most.
        for (size_t i = 0; i < _waiters.size() && _released < static_cast<int>(_waiters.size()); ++i)
            setValue(_waitValue);
        // Destroying a std::thread that is still joinable would terminate the program.
        for (auto& waiter : _waiters)
            waiter.join();
    }

    CConditionalMutexRef _mutex{new CConditionalMutex(0, true)};
    std::vector<std::thread> _waiters;
    int _waitValue = 0;
    std::atomic<int> _arrived{0};
    std::atomic<int> _released{0};
};

TEST_F(ConcurrentConditionalMutex, OneChangeReleasesEveryWaiter)
{
    constexpr int kWaiters = 4;
    startWaiters(kWaiters, 1);
    EXPECT_EQ(_released, 0);

    setValue(1);
    EXPECT_TRUE(eventually([&] { return _released == kWaiters; })) << _released << " of " << kWaiters << " released";
}

TEST_F(ConcurrentConditionalMutex, AWaiterWaitsForItsOwnValue)
{
    startWaiters(1, 2);
    setValue(1);
    settle();
    EXPECT_EQ(_released, 0) << "released by another value";

    setValue(2);
    EXPECT_TRUE(eventually([&] { return _released == 1; }));
}

TEST_F(ConcurrentConditionalMutex, ReturnsAtOnceWhenTheValueIsSet)
{
    setValue(7);
    _mutex->lockWhenValueSet(7);
    EXPECT_EQ(_mutex->getConditionalValue(), 7);
    _mutex->unlock();
}

TEST_F(ConcurrentConditionalMutex, WakingOneAtATimeStillReleasesEachWaiter)
{
    // Swapped before the waiters start, because they read _mutex themselves. With false, one
    // change need not release both.
    _mutex = new CConditionalMutex(0, false);
    startWaiters(2, 1);
    setValue(1);
    EXPECT_TRUE(eventually([&] { return _released >= 1; }));
    // The value is 1 already; setting it again must still wake the waiter left behind.
    setValue(1);
    EXPECT_TRUE(eventually([&] { return _released == 2; }));
}

TEST(ConcurrentMutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    CSharedObjectRef<CMutex> mutex(new CMutex);
    auto tryFromAnotherThread = [&] { return freeForAnotherThread(mutex); };
    EXPECT_TRUE(tryFromAnotherThread());
    mutex->lock();
    EXPECT_FALSE(tryFromAnotherThread());
    mutex->unlock();
    EXPECT_TRUE(tryFromAnotherThread());
}

}  // namespace
