#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "RemoteTestSupport.h"
#include "drelm/nimcore/Exception.h"
#include "support/Eventually.h"

namespace {

using namespace remotetest;

class ConcurrentRemoteTask : public IsolatedRun { };

// A write of 1 MiB, more than the terminal holds, on a thread of its own: "written",
// or the message of the exception that ended it.
std::future<std::string> writeMegabyte(CRemoteTask& task)
{
    return std::async(std::launch::async, [&task] {
        try {
            task.write(new nimcore::CBuffer(std::string(1 << 20, 'x').c_str(), 1 << 20, true));
        } catch (const nimcore::CParamException& e) {
            return std::string(e.getMessage());
        }
        return std::string("written");
    });
}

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

// Each line goes to another thread, which reads it and lets go of it there; only
// then is the next line read, into a buffer that may be the same. Nothing but the
// buffer's own count orders the two threads' use of its bytes.
TEST_F(ConcurrentRemoteTask, LinesHandedToAnotherThreadArriveWhole)
{
    constexpr int kLines = 500;
    CRemoteTaskRef task = localTask("seq", "1 500");
    task->execute();
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::pair<nimcore::CBufferRef, long>> handed;
    bool ended = false;
    std::atomic<int> consumed = 0;
    std::vector<std::string> received;
    std::thread consumer([&] {
        for (;;) {
            std::unique_lock held(lock);
            changed.wait(held, [&] { return ended || handed; });
            if (!handed)
                return;
            auto [line, size] = *std::exchange(handed, std::nullopt);
            held.unlock();
            received.emplace_back(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
            line = nullptr;
            consumed.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int sent = 0;
    for (long size = 64; nimcore::CBufferRef line = task->read(size); size = 64) {
        {
            const std::lock_guard held(lock);
            handed.emplace(std::move(line), size);
            changed.notify_one();
        }
        ++sent;
        while (consumed.load(std::memory_order_relaxed) < sent)
            std::this_thread::yield();
    }
    {
        const std::lock_guard held(lock);
        ended = true;
        changed.notify_one();
    }
    consumer.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kLines));
    for (int number = 1; number <= kLines; ++number)
        EXPECT_EQ(received[number - 1], std::to_string(number) + "\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// A command that prints nothing: the read waits for good unless closing ends it.
TEST_F(ConcurrentRemoteTask, ClosingEndsAReadThatWaits)
{
    struct Case {
        const char* name;
        void (*close)(CRemoteTaskRef&);
    } cases[] = {
        { "closeTerminal", [](CRemoteTaskRef& task) { task->closeTerminal(); } },
        { "destructor", [](CRemoteTaskRef& task) { task = nullptr; } },
    };
    for (const Case& c : cases) {
        CRemoteTaskRef task = localTask("sleep", "30");
        task->execute();
        CRemoteTask* reading = task.get();
        auto read = std::async(std::launch::async, [reading] {
            long size = 64;
            const bool line = !reading->read(size).isNull();
            return std::make_pair(line, size);
        });
        testing_support::settle();
        ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
        auto close = std::async(std::launch::async, [&] { c.close(task); });
        const bool ended = close.wait_for(std::chrono::seconds(5)) == std::future_status::ready
            && read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(ended) << c.name << ": the read or the close still waits";
        if (!ended)
            killChildren(SIGKILL); // lets both go, so that the test can end
        EXPECT_EQ(read.get(), std::make_pair(false, 0L)) << c.name << ": the end of the output";
        close.get();
        if (task) {
            long size = 64;
            EXPECT_TRUE(task->read(size).isNull()) << c.name;
            EXPECT_THROW(task->write(new nimcore::CBuffer("x", 1, true)), nimcore::CParamException) << c.name;
            // The closed terminal hung the command up.
            EXPECT_EQ(task->waitForCompletion(), 128 + SIGHUP) << c.name;
        }
        EXPECT_TRUE(testing_support::eventually([] { return children() == 0; })) << c.name;
    }
}

// The command reads nothing: once the terminal's input is full, a write waits for
// good unless closing ends it, with the write's failure.
TEST_F(ConcurrentRemoteTask, ClosingEndsAWriteThatWaits)
{
    // In raw mode, as a program that takes keys one by one sets it: no line to wait for, nothing dropped.
    CRemoteTaskRef task = localTask("stty", "raw -echo; echo set; exec sleep 30");
    task->execute();
    long size = 64;
    const nimcore::CBufferRef set = task->read(size);
    ASSERT_TRUE(set && std::string_view(static_cast<const char*>(set->getBufferPtr()), size) == "set\n");
    auto write = writeMegabyte(*task);
    testing_support::settle();
    ASSERT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    auto close = std::async(std::launch::async, [&] { task->closeTerminal(); });
    const bool ended = close.wait_for(std::chrono::seconds(5)) == std::future_status::ready
        && write.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the write or the close still waits";
    if (!ended) {
        // Lets both go, so that the test can end: the terminal drained from the child's side.
        for (pid_t pid : childPids()) {
            const int terminal = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
            for (char bytes[4096]; terminal >= 0 && write.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;)
                (void)!::read(terminal, bytes, sizeof bytes);
            if (terminal >= 0)
                ::close(terminal);
        }
        killChildren(SIGKILL);
    }
    EXPECT_EQ(write.get(), "Failed to write entire buffer to tty");
    close.get();
    EXPECT_EQ(task->waitForCompletion(), 128 + SIGHUP);
}

// The command ends without reading: our end keeps the terminal open, so no error
// comes from it, and the child's end itself ends the write that waits.
TEST_F(ConcurrentRemoteTask, TheCommandsEndEndsAWriteThatWaits)
{
    CRemoteTaskRef task = localTask("stty", "raw -echo; echo set; sleep 1");
    task->execute();
    long size = 64;
    ASSERT_TRUE(task->read(size)) << "stty did not run";
    auto write = writeMegabyte(*task);
    const bool ended = write.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the write still waits after the command's end";
    if (!ended)
        task->closeTerminal();  // lets it go, so that the test can end
    EXPECT_EQ(write.get(), "Failed to write entire buffer to tty");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// Far more than the terminal holds, to a command that reads it all: the write waits for room as it goes.
TEST_F(ConcurrentRemoteTask, AWriteLargerThanTheTerminalArrivesWhole)
{
    constexpr long kBytes = 1 << 20;
    const std::string arguments = "raw -echo; echo set; head -c " + std::to_string(kBytes) + " | wc -c";
    CRemoteTaskRef task = localTask("stty", arguments.c_str());
    task->execute();
    long size = 64;
    ASSERT_TRUE(task->read(size)) << "stty did not run";
    std::string output;
    std::thread reader([&] { output = readAll(*task); });
    task->write(new nimcore::CBuffer(std::string(kBytes, 'x').c_str(), kBytes, true));
    reader.join();
    EXPECT_EQ(std::stol(output), kBytes);
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// Closing lands anywhere in a read: in its wait, between the wait and the read of
// the pipe, or while it copies a line. The read ends, and under TSan no access to the
// descriptors races with their closing.
TEST_F(ConcurrentRemoteTask, ClosingAtAnyPointOfAReadEndsIt)
{
    const std::pair<const char*, const char*> commands[]
        = { { "exec", "sleep 30" }, { "exec", "yes line" }, { "while", ":; do echo line; sleep 0.001; done" } };
    for (const auto& [command, arguments] : commands) {
        for (int round = 0; round < 20; ++round) {
            CRemoteTaskRef task = localTask(command, arguments);
            task->execute();
            auto read = std::async(std::launch::async, [&] {
                size_t lines = 0;
                for (long size = 64; task->read(size); size = 64)
                    ++lines;
                return lines;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(250 * round));
            auto close = std::async(std::launch::async, [&] { task->closeTerminal(); });
            const bool ended = close.wait_for(std::chrono::seconds(5)) == std::future_status::ready
                && read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
            if (!ended)
                killChildren(SIGKILL); // lets both go, so that the test can end
            read.get();
            close.get();
            ASSERT_TRUE(ended) << arguments << ", round " << round << ": the read or the close still waits";
            const int status = task->waitForCompletion();
            EXPECT_TRUE(status == 128 + SIGHUP || status == 128 + SIGPIPE) << arguments << ": " << status;
        }
    }
    EXPECT_TRUE(testing_support::eventually([] { return children() == 0; }));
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
    const size_t descriptors = openDescriptorCount();
    const size_t threadsBefore = threadCount();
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
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_TRUE(threadCountReturnsTo(threadsBefore)) << threadCount();
    EXPECT_EQ(children(), childCount);
    EXPECT_TRUE(tmp.entries().empty());
}

} // namespace
