// Making a child URL per directory entry against building the same path as a
// std::string, in one run; prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "nimcore/URL.h"

namespace {

constexpr const char* kDirectory = "/home/someone/projects/drelm/src/files";
constexpr const char* kURLBench = "url/copyAndAppendString";
constexpr const char* kStringBench = "string/path+\"/\"+name";

// Names as a walk meets them: short, mostly plain, a few that need escapes.
std::vector<std::string> entryNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        names.push_back((i % 8 == 0 ? "entry with space " : "entry-") + std::to_string(i) + ".txt");
    return names;
}

void appendToURL(benchmark::State& state)
{
    const CURLRef dir(new CURL(kDirectory, true));
    std::vector<nimcore::CStringRef> names;
    for (const auto& n : entryNames())
        names.push_back(nimcore::CSTR(n.c_str()));
    size_t i = 0;
    for (auto _ : state) {
        CURLRef child = dir->copyAndAppendString(names[i++ % names.size()], false);
        benchmark::DoNotOptimize(child.get());
    }
}

void appendToString(benchmark::State& state)
{
    const std::string dir = kDirectory;
    const std::vector<std::string> names = entryNames();
    size_t i = 0;
    for (auto _ : state) {
        std::string child = dir + "/" + names[i++ % names.size()];
        benchmark::DoNotOptimize(child.data());
    }
}


}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark(kURLBench, appendToURL);
    benchmark::RegisterBenchmark(kStringBench, appendToString);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double url = reporter.best(kURLBench), string = reporter.best(kStringBench);
    if (url > 0 && string > 0)
        std::printf("ratio url/string: %.2f (goal <= 4)\n", url / string);
    else
        std::printf("ratio url/string: not measured (both benchmarks must run)\n");
    return 0;
}
