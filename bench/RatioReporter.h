#pragma once
// A console reporter that also keeps, per benchmark, the best CPU time per
// iteration (repetitions included) and the median real time of the repetitions,
// for the ratio lines a bench prints; and the goals those ratios must meet.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

// Set once a goal is missed: main returns exitStatus(), so that `make bench`
// can list the benchmarks that missed.
inline bool& anyGoalMissed()
{
    static bool missed = false;
    return missed;
}

// Set once a side of a ratio fails (SkipWithError): its ratio is not measured,
// which must not pass for a met goal.
inline bool& anySideFailed()
{
    static bool failed = false;
    return failed;
}

inline int exitStatus() { return anyGoalMissed() || anySideFailed() ? 1 : 0; }

// Whether `value` meets `goal`, a text "<= X", ">= X", "< X" or "A-B" (from A
// to B); any other goal ("report only") is met by every value.
inline bool meetsGoal(double value, const char* goal)
{
    char* end = nullptr;
    if (std::strncmp(goal, "<=", 2) == 0)
        return value <= std::strtod(goal + 2, nullptr);
    if (std::strncmp(goal, ">=", 2) == 0)
        return value >= std::strtod(goal + 2, nullptr);
    if (goal[0] == '<')
        return value < std::strtod(goal + 1, nullptr);
    const double low = std::strtod(goal, &end);
    if (end != goal && *end == '-')
        return value >= low && value <= std::strtod(end + 1, nullptr);
    return true;
}

// "ratio LABEL: X.XX (goal GOAL)", followed by " MISSED" when the goal is missed.
inline bool printGoal(const char* label, double value, const char* goal, int digits = 2)
{
    const bool met = meetsGoal(value, goal);
    std::printf("ratio %s: %.*f (goal %s)%s\n", label, digits, value, goal, met ? "" : " MISSED");
    if (!met)
        anyGoalMissed() = true;
    return met;
}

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
            if (run.error_occurred)
                anySideFailed() = true;
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto [it, added] = _best.try_emplace(run.run_name.function_name, std::numeric_limits<double>::max());
            it->second = std::min(it->second, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double best(const std::string& name) const { return find(_best, name); }
    double median(const std::string& name) const { return find(_median, name); }

    // printGoal for the ratio of the compared times of two benchmarks; false
    // when one of them has no time (only part of the benchmark was run) or the goal is missed.
    bool printRatio(const char* label, const std::string& ours, const std::string& theirs, const char* goal) const
    {
        const auto& times = _compare == Compare::bestCpuTime ? _best : _median;
        const double a = find(times, ours), b = find(times, theirs);
        if (a > 0 && b > 0)
            return printGoal(label, a / b, goal);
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
// The repetitions of all benchmarks run interleaved in random order, so that
// both sides of a ratio see the same machine: five of each unless a benchmark
// says otherwise, since one run each would not interleave at all. A later
// flag on the command line wins.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + (argc > 0 ? 1 : 0), {interleave, repetitions});
    args.push_back(nullptr);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    argc = count;
    std::copy(args.begin(), args.begin() + count, argv);  // what Initialize left: fits, it only removes
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench_support
