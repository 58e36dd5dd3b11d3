#pragma once
// A console reporter that also keeps, per benchmark, the best CPU time per
// iteration (repetitions included) and the median real time of the repetitions,
// for the ratio lines a bench prints.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Which time of each benchmark printRatio compares.
    enum class Compare { bestCpuTime, medianRealTime };

    // Colour only on a terminal: logs and pipes get plain text.
    explicit RatioReporter(Compare compare = Compare::bestCpuTime)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), _compare(compare)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                _median[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto [it, added] = _best.try_emplace(run.run_name.function_name, std::numeric_limits<double>::max());
            it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double best(const std::string& name) const { return find(_best, name); }
    double median(const std::string& name) const { return find(_median, name); }

    // "ratio LABEL: X.XX (goal GOAL)" for the compared times of two benchmarks;
    // false when one of them has no time.
    bool printRatio(const char* label, const std::string& ours, const std::string& theirs, const char* goal) const
    {
        const auto& times = _compare == Compare::bestCpuTime ? _best : _median;
        const double a = find(times, ours), b = find(times, theirs);
        if (a > 0 && b > 0) {
            std::printf("ratio %s: %.2f (goal %s)\n", label, a / b, goal);
            return true;
        }
        std::printf("ratio %s: not measured (both benchmarks must run)\n", label);
        return false;
    }

private:
    static double find(const std::map<std::string, double>& times, const std::string& name)
    {
        const auto it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    }

    Compare _compare;
    std::map<std::string, double> _best;
    std::map<std::string, double> _median;
};

// Runs the registered benchmarks with `reporter`; false on unknown arguments.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench_support
