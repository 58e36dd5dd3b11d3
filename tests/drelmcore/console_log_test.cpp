/*
 * Checks how console lines reach a replaceable sink. Installing a sink hands back the former one,
 * so captures can nest and be undone in reverse order. The second test logs from several threads
 * at once and needs them joined before it reads the captured lines.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drelm/drelmcore/ConsoleLog.h"
#include "support/ConsoleCapture.h"

using drelm::CFUtil;

namespace {

using CapturedConsole = testing_support::ConsoleCapture;

}  // namespace

TEST(ConsoleLog, LinesGoToTheInstalledSinkUntilItIsReplaced)
{
    std::vector<std::string> outer;
    auto previous = CFUtil::setConsoleSink([&](std::string_view line) { outer.emplace_back(line); });
    {
        CapturedConsole console;
        CFUtil::LogToConsole("CNetworkUtils::getHostModelName: failed, err = No such file or directory");
        // Null adds no line while an empty text adds an empty one, so three calls leave two lines.
        CFUtil::LogToConsole(nullptr);
        CFUtil::LogToConsole("");
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"CNetworkUtils::getHostModelName: failed, err = No such file or directory", ""}));
    }
    // The capture gave back the sink it replaced.
    CFUtil::LogToConsole("after");
    EXPECT_EQ(outer, (std::vector<std::string>{"after"}));
    // Putting the first sink back returns the lambda above, which still works when called
    // directly.
    auto mine = CFUtil::setConsoleSink(std::move(previous));
    ASSERT_TRUE(mine);
    mine("direct");
    EXPECT_EQ(outer.back(), "direct");
}

TEST(ConcurrentConsoleLog, LinesFromSeveralThreadsAllArriveWhole)
{
    CapturedConsole console;
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CFUtil::LogToConsole(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
        });
    for (auto& thread : threads)
        thread.join();
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    // Holds the line number due next from each thread. Threads may interleave freely, but each
    // one's own lines must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
    }
}
