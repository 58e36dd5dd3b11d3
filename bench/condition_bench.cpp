// Notify-to-wake round trips: CCondition against the same flag built directly on
// std::mutex and std::condition_variable. Two threads hand a turn back and forth
// through two conditions; one iteration is one round trip.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RatioReporter.h"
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

}  // namespace

int main(int argc, char** argv)
{
    // The round trips measure real time: their ratio compares the medians of the repetitions.
    bench_support::RatioReporter reporter(bench_support::RatioReporter::Compare::medianRealTime);
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    reporter.printRatio("CCondition/std", "RoundTrip<drelm::CCondition>", "RoundTrip<StdCondition>", "<= 1.5");
    return bench_support::exitStatus();
}
