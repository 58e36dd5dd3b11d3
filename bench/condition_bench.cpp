// Notify-to-wake round trips: CCondition against the same flag built directly on
// std::mutex and std::condition_variable. Two threads hand a turn back and forth
// through two conditions; one iteration is one round trip.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drelm/CCondition.h"

namespace {

// CCondition's steps one for one: wait for 1 then release; set the value, wake
// every waiter while holding the mutex, release.
class StdCondition {
public:
    explicit StdCondition(bool signalled) : _value(signalled ? 1 : 0) {}

    void wait()
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [&] { return _value == 1; });
    }
    void notify() { set(1); }
    void suspend() { set(0); }

private:
    void set(int value)
    {
        std::lock_guard lock(_mutex);
        _value = value;
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    int _value;
};

template <class Condition>
void RoundTrip(benchmark::State& state)
{
    Condition ping(false), pong(false);
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        for (;;) {
            ping.wait();
            ping.suspend();
            if (stop)
                return;
            pong.notify();
        }
    });
    for (auto _ : state) {
        ping.notify();
        pong.wait();
        pong.suspend();
    }
    stop = true;
    ping.notify();
    answerer.join();
}

BENCHMARK_TEMPLATE(RoundTrip, drelm::CCondition)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(RoundTrip, StdCondition)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median time of each benchmark for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.medians.find("RoundTrip<drelm::CCondition>");
    const auto theirs = reporter.medians.find("RoundTrip<StdCondition>");
    if (ours == reporter.medians.end() || theirs == reporter.medians.end() || theirs->second <= 0) {
        std::fprintf(stderr, "both round trips must run for the ratio\n");
        return 1;
    }
    std::printf("ratio CCondition/std: %.2f (goal <= 1.5)\n", ours->second / theirs->second);
    return 0;
}
