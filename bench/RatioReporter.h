#pragma once
// A console reporter that also keeps the best CPU time per iteration of each
// benchmark (repetitions included), for the ratio lines a bench prints.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto [it, added] = _best.try_emplace(run.run_name.function_name, std::numeric_limits<double>::max());
            it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double best(const std::string& name) const
    {
        const auto it = _best.find(name);
        return it == _best.end() ? 0.0 : it->second;
    }

    // "ratio LABEL: X.XX (goal GOAL)" for the best times of two benchmarks.
    void printRatio(const char* label, const std::string& ours, const std::string& theirs, const char* goal) const
    {
        const double a = best(ours), b = best(theirs);
        if (a > 0 && b > 0)
            std::printf("ratio %s: %.2f (goal %s)\n", label, a / b, goal);
        else
            std::printf("ratio %s: not measured (both benchmarks must run)\n", label);
    }

private:
    std::map<std::string, double> _best;
};

// Runs the registered benchmarks with `reporter`; false on unknown arguments.
inline bool runBenchmarks(int& argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench_support
