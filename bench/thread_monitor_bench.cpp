// How long a monitor with a 10 ms interval takes to release a thread that has
// finished, from its add() to its release, measured in intervals: once with the
// watcher at rest when the thread comes, once with it already sweeping.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "drelm/CThreadMonitor.h"
#include "drelm/nimcore/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kInterval = 0.010;
constexpr int kTrials = 40;

// Marks its own destruction, which is the monitor's release of it.
class CMarkedThread : public nimcore::CPThread {
public:
    explicit CMarkedThread(std::atomic<bool>& gone) : _gone(gone) {}
    ~CMarkedThread() override
    {
        sleepUntilThreadExits(true, 10);
        _gone = true;
    }

protected:
    void runOnce() override {}

private:
    std::atomic<bool>& _gone;
};

double releaseIntervals(drelm::CThreadMonitor& monitor)
{
    std::atomic<bool> gone{false};
    nimcore::CThreadRef thread(new CMarkedThread(gone));
    thread->run(1);
    thread->sleepUntilThreadExits(true, 10);
    const auto start = Clock::now();
    monitor.add(thread);
    thread = nullptr;
    while (!gone)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return std::chrono::duration<double>(Clock::now() - start).count() / kInterval;
}

void report(const char* how, std::vector<double> intervals)
{
    std::sort(intervals.begin(), intervals.end());
    std::printf("%s: median %.2f, worst %.2f intervals over %zu threads\n", how, intervals[intervals.size() / 2],
                intervals.back(), intervals.size());
    bench_support::printGoal(("release time / interval, " + std::string(how) + ", worst").c_str(), intervals.back(), "<= 3");
}

}  // namespace

int main()
{
    // Outlives the monitor, which releases the keeper last.
    std::atomic<bool> keeperGone{false};
    drelm::CThreadMonitorRef monitor(new drelm::CThreadMonitor(kInterval));
    monitor->startMonitoring();

    std::vector<double> resting;
    for (int i = 0; i < kTrials; ++i) {
        resting.push_back(releaseIntervals(*monitor));
        while (monitor->monitoring())  // back at rest before the next thread comes
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    report("watcher at rest", resting);

    nimcore::CThreadRef keeper(new CMarkedThread(keeperGone));
    keeper->run(1);
    monitor->add(keeper);
    std::vector<double> sweeping;
    for (int i = 0; i < kTrials; ++i) {
        // Land at a different point of the watcher's pause each time.
        std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
        sweeping.push_back(releaseIntervals(*monitor));
    }
    report("watcher sweeping", sweeping);
    keeper->sleepUntilThreadExits(true, 10);
    return bench_support::exitStatus();
}
