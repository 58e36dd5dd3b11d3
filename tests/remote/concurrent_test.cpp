#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "RemoteTestSupport.h"
#include "nimcore/Exception.h"
#include "support/Eventually.h"

namespace {

using namespace remotetest;

class ConcurrentRemoteTask : public IsolatedRun { };

// The command asks before it ends its line: the write must not wait behind the read.
TEST_F(ConcurrentRemoteTask, WriteGoesThroughWhileAReadWaits)
{
    CRemoteTaskRef task = localTask("printf", "'name? '; read -r name; echo \"hello $name\"");
    task->execute();
    std::string output;
    std::thread reader([&] { output = readAll(*task); });
    testing_support::settle();
    task->write(new nimcore::CBuffer("drelm\n", 6, true));
    reader.join();
    EXPECT_EQ(output, "name? hello drelm\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

TEST_F(ConcurrentRemoteTask, EveryWaiterGetsTheStatus)
{
    CRemoteTaskRef task = localTask("read", "-r line; exit 42");
    task->execute();
    std::atomic<int> statuses[2] = { -1, -1 };
    std::vector<std::thread> waiters;
    for (auto& status : statuses)
        waiters.emplace_back([&] { status = task->waitForCompletion(); });
    testing_support::settle();
    EXPECT_EQ(statuses[0], -1);
    EXPECT_EQ(statuses[1], -1);
    task->write(new nimcore::CBuffer("\n", 1, true));
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(statuses[0], 42);
    EXPECT_EQ(statuses[1], 42);
}

TEST_F(ConcurrentRemoteTask, ManyLaunchesFromEightThreadsLoseNothingAndLeakNothing)
{
    {
        CRemoteTaskRef warmUp = localTask("true"); // the reaper thread starts once
        warmUp->execute();
        warmUp->waitForCompletion();
    }
    const size_t descriptors = openDescriptors();
    const size_t threadCount = threads();
    const size_t childCount = children();

    constexpr int kThreads = 8;
    constexpr int kLaunches = 30; // per thread
    std::atomic<int> failures { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kLaunches; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                CRemoteTaskRef task
                    = localTask("echo", (id + "; echo done-" + id + "; exit " + std::to_string(i)).c_str());
                try {
                    task->execute();
                    if (readAll(*task) != id + "\ndone-" + id + "\n" || task->waitForCompletion() != i)
                        ++failures;
                } catch (const nimcore::CException& e) {
                    ADD_FAILURE() << id << ": " << e.what() << " error " << e.getError();
                    ++failures;
                }
            }
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(threads(), threadCount);
    EXPECT_EQ(children(), childCount);
    EXPECT_TRUE(tmp.entries().empty());
}

} // namespace
