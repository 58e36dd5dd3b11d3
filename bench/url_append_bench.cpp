// Making a child URL per directory entry against building the same path as a
// std::string, in one run; prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RatioReporter.h"
#include "drelm/nimcore/URL.h"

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
    const nimcore::CURLRef dir(new nimcore::CURL(kDirectory, true));
    std::vector<nimcore::CStringRef> names;
    for (const auto& n : entryNames())
        names.push_back(nimcore::CSTR(n.c_str()));
    size_t i = 0;
    for (auto _ : state) {
        nimcore::CURLRef child = dir->copyAndAppendString(names[i++ % names.size()], false);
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
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    reporter.printRatio("url/string", kURLBench, kStringBench, "<= 4");
    return bench_support::exitStatus();
}
