/*
 * Checks that a thread monitor holds on to the threads given to it and lets them go once they have
 * stopped. The tests add workers, then drive the sweeps themselves with purge() or leave them to
 * the watcher thread after startMonitoring(). Two figures tell the outcome: count(), the entries
 * in the monitor's pending and supervised lists, and destroyed(), the workers whose destructor has
 * run. The two differ while a test still holds its own reference to a worker, so a test drops that
 * reference before it expects a destruction.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "drelm/CThreadMonitor.h"
#include "drelm/nimcore/Thread.h"
#include "support/Eventually.h"
#include "support/Process.h"

using namespace drelm;
using namespace testing_support;
using nimcore::CThreadRef;

namespace {

// A thread with nothing to do but run until asked to stop; counts its destruction.
class CWorker : public nimcore::CPThread {
public:
    explicit CWorker(std::atomic<int>& destroyed) : _destroyed(destroyed) {}
    ~CWorker() override
    {
        // The thread has to end while the object is still a CWorker: once this destructor is
        // through, the override of runOnce() is gone. Counting after the wait also means that a
        // counted worker has stopped.
        sleepUntilThreadExits(true, 10);
        ++_destroyed;
    }

protected:
    void runOnce() override {}

private:
    std::atomic<int>& _destroyed;
};

class ThreadMonitorTest : public ::testing::Test {
protected:
    CThreadRef running()
    {
        CThreadRef thread(new CWorker(_destroyed));
        thread->run(0.01);
        return thread;
    }
    // The worker has stopped before it is returned, so the first sweep that looks at it finds it
    // finished. It isn't destroyed yet, because the returned reference keeps it.
    CThreadRef finished()
    {
        CThreadRef thread = running();
        thread->sleepUntilThreadExits(true, 10);
        return thread;
    }
    int destroyed() const { return _destroyed; }

private:
    // Before the monitor, which counts on it when it releases the workers.
    std::atomic<int> _destroyed{0};

protected:
    // Never started unless a test does: then only the test's own purge() calls sweep.
    CThreadMonitorRef _monitor{new CThreadMonitor(0.01)};
};

TEST_F(ThreadMonitorTest, ANeverStartedMonitorKeepsAndCountsItsThreads)
{
    _monitor->add(finished());
    _monitor->add(running());
    EXPECT_EQ(_monitor->count(), 2);
    EXPECT_FALSE(_monitor->monitoring());
    settle();
    EXPECT_EQ(_monitor->count(), 2);
    EXPECT_EQ(destroyed(), 0);
}

// A sweep first releases supervised threads that have stopped and then moves the pending ones
// over. The first purge() therefore only moves this worker, leaving count 1, and the second
// releases it.
TEST_F(ThreadMonitorTest, AFinishedThreadGoesAtTheSecondSweepAfterItsAdd)
{
    _monitor->add(finished());
    _monitor->purge();
    EXPECT_EQ(_monitor->count(), 1);
    EXPECT_EQ(destroyed(), 0);
    _monitor->purge();
    EXPECT_EQ(_monitor->count(), 0);
    EXPECT_EQ(destroyed(), 1);
}

TEST_F(ThreadMonitorTest, ARunningThreadStaysUntilItHasStopped)
{
    CThreadRef thread = running();
    _monitor->add(thread);
    _monitor->purge();
    // The first sweep made the entry supervised, so this is the one that examines the thread,
    // finds it running and keeps it.
    _monitor->purge();
    EXPECT_EQ(_monitor->count(), 1);
    thread->sleepUntilThreadExits(true, 10);
    // Leaves the monitor's reference as the last one. With this one still held, the next sweep
    // would empty the list but destroy nothing.
    thread = nullptr;
    EXPECT_EQ(destroyed(), 0);
    _monitor->purge();
    EXPECT_EQ(_monitor->count(), 0);
    EXPECT_EQ(destroyed(), 1);
}

TEST_F(ThreadMonitorTest, DuplicatesAreCountedAndRemovedOneAtATime)
{
    CThreadRef thread = running();
    _monitor->add(thread);
    _monitor->add(thread);
    EXPECT_EQ(_monitor->count(), 2);
    _monitor->remove(thread);
    EXPECT_EQ(_monitor->count(), 1);
    _monitor->remove(thread);
    EXPECT_EQ(_monitor->count(), 0);
    _monitor->remove(thread);
    EXPECT_EQ(_monitor->count(), 0);
}

TEST_F(ThreadMonitorTest, RemoveTakesAPendingEntryFirst)
{
    CThreadRef thread = running();
    _monitor->add(thread);
    _monitor->purge();  // supervised now
    // The same thread now has one entry in each list, so remove() has a choice to make.
    _monitor->add(thread);
    _monitor->remove(thread);
    // Had the supervised entry gone, the pending one would move over and stay: a thread stopped
    // now is released by one sweep only if the supervised entry is still there.
    thread->sleepUntilThreadExits(true, 10);
    _monitor->purge();
    EXPECT_EQ(_monitor->count(), 0);
}

TEST_F(ThreadMonitorTest, RemovingAnUnknownThreadChangesNothing)
{
    _monitor->add(running());
    _monitor->remove(running());
    _monitor->remove(CThreadRef());
    EXPECT_EQ(_monitor->count(), 1);
}

// The watcher at work: these run under TSan.
class ConcurrentThreadMonitor : public ThreadMonitorTest {
protected:
    bool eventuallyCount(int wanted)
    {
        return eventually([&] { return _monitor->count() == wanted; });
    }
};

TEST_F(ConcurrentThreadMonitor, TheWatcherReleasesFinishedThreadsAndThenRests)
{
    _monitor->startMonitoring();
    EXPECT_FALSE(_monitor->monitoring()) << "nothing to supervise yet";
    _monitor->add(finished());
    _monitor->add(finished());
    EXPECT_TRUE(eventuallyCount(0));
    // Read without waiting: a worker must already be destroyed by the time count() no longer
    // includes it.
    EXPECT_EQ(destroyed(), 2);
    EXPECT_TRUE(eventually([&] { return !_monitor->monitoring(); }));

    CThreadRef thread = running();
    _monitor->add(thread);
    // Also read without waiting: add() itself has to bring a resting monitor back to work, not
    // some later turn of the watcher.
    EXPECT_TRUE(_monitor->monitoring());
    settle();
    EXPECT_EQ(_monitor->count(), 1);
    thread->sleepUntilThreadExits(true, 10);
    thread = nullptr;
    EXPECT_TRUE(eventuallyCount(0));
    EXPECT_EQ(destroyed(), 3);
}

TEST_F(ConcurrentThreadMonitor, StopHoldsTheSweepsAndStartResumesThem)
{
    CThreadRef thread = running();
    _monitor->add(thread);
    _monitor->startMonitoring();
    EXPECT_TRUE(_monitor->monitoring());
    _monitor->stopMonitoring();
    EXPECT_FALSE(_monitor->monitoring());
    // The thread is finished and supervision is off, so only a sweep that ran in spite of the stop
    // could change the count. The entry has to outlast the stop for the restart to release it.
    thread->sleepUntilThreadExits(true, 10);
    thread = nullptr;
    settle();
    EXPECT_EQ(_monitor->count(), 1);
    EXPECT_EQ(destroyed(), 0);
    _monitor->startMonitoring();
    EXPECT_TRUE(eventuallyCount(0));
    EXPECT_EQ(destroyed(), 1);
}

// Four callers make 25 workers each, 100 in all. Each worker is added twice while it runs and
// removed once, which leaves one entry for the watcher to release after the thread stops. A caller
// follows its every stop with a start, so whatever the interleaving, the last such call is a start
// and the lists can drain.
TEST_F(ConcurrentThreadMonitor, CallersAndTheWatcherShareTheListsSafely)
{
    _monitor = new CThreadMonitor(0);
    _monitor->startMonitoring();
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                CThreadRef thread = running();
                _monitor->add(thread);
                _monitor->add(thread);
                _monitor->remove(thread);
                (void)_monitor->count();
                if (i % 5 == 0) {
                    _monitor->stopMonitoring();
                    _monitor->startMonitoring();
                }
                thread->sleepUntilThreadExits(true, 10);
            }
        });
    for (auto& caller : callers)
        caller.join();
    EXPECT_TRUE(eventuallyCount(0));
    EXPECT_EQ(destroyed(), 100);
}

// Run on another thread, so that a destructor that hangs fails the test instead
// of the run (that thread is then left behind).
bool destroyedInTime(CThreadMonitorRef& monitor)
{
    // Shared with the thread because after a timeout this function returns while that thread may
    // still need the promise. A future taken from a promise doesn't block in its destructor,
    // unlike one from std::async, so the timeout really ends the wait.
    auto done = std::make_shared<std::promise<void>>();
    auto destroyed = done->get_future();
    // The reference moves into the closure, so clearing it there drops the last one and runs the
    // monitor's destructor on this thread.
    std::thread([done, last = std::move(monitor)]() mutable {
        last = nullptr;
        done->set_value();
    }).detach();
    return destroyed.wait_for(kPatience) == std::future_status::ready;
}

TEST_F(ConcurrentThreadMonitor, DestructionEndsTheWatcherBlockedOrSweeping)
{
    // The fixture's own monitor goes first, so that its watcher isn't part of the baseline.
    _monitor = nullptr;
    const size_t before = threadCount();
    for (bool sweeping : {false, true}) {
        SCOPED_TRACE(sweeping ? "sweeping" : "blocked");
        CThreadMonitorRef monitor(new CThreadMonitor(0));
        // The watcher thread exists from construction on, before startMonitoring() is called.
        EXPECT_EQ(threadCount(), before + 1);
        if (sweeping) {
            monitor->add(running());
            monitor->startMonitoring();
            ASSERT_TRUE(monitor->monitoring());
        }
        // Stops the test on a timeout, as a thread left behind would spoil the thread counts that
        // follow.
        ASSERT_TRUE(destroyedInTime(monitor));
        EXPECT_TRUE(threadCountReturnsTo(before)) << threadCount();
        // The counter runs on across both rounds: 0 after the blocked one, 1 after the sweeping
        // one.
        EXPECT_EQ(destroyed(), sweeping ? 1 : 0) << "the supervised thread is released with the monitor";
    }
}

// Processor time used by all threads of the process together, so time a thread spends blocked adds
// nothing.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST_F(ConcurrentThreadMonitor, AnIdleMonitorUsesNoProcessorTime)
{
    // No pause between turns: a watcher that polled instead of blocking would use a whole core.
    _monitor = new CThreadMonitor(0);
    _monitor->add(finished());  // Off: waits in the pending list
    CThreadMonitorRef idle(new CThreadMonitor(0));
    idle->startMonitoring();
    idle->add(finished());
    ASSERT_TRUE(eventually([&] { return idle->count() == 0 && !idle->monitoring(); }));

    // This thread sleeps through the measured second, so the time used is that of the other
    // threads. A polling watcher would come near 1.0, far over the limit of 0.2.
    const double start = processSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(processSeconds() - start, 0.2);
}

}  // namespace
