// An exception written as text and rebuilt with CDOExceptionString, against the
// same fields written with snprintf and read back with strtoull/strtoll, in one
// run; prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RatioReporter.h"
#include "drelm/CDOExceptionString.h"

namespace {

constexpr const char* kCodecBench = "codec/asCString+rebuild";
constexpr const char* kPlainBench = "plain/snprintf+strtoull+strtoll";

constexpr uint64_t kKind = 18446744073676062976ull;
constexpr int64_t kError = -13;
constexpr const char* kMessage = "opendir(/Volumes/cluster/shared/projects) failed: Permission denied";

void codec(benchmark::State& state)
{
    nimcore::CException original(nimcore::kSystemCallExceptionType);
    original.init(kKind, kError, kMessage);
    const drelm::CDOExceptionString exception(original);
    for (auto _ : state) {
        const nimcore::CStringRef text = exception.asCString();
        const drelm::CDOExceptionString rebuilt(text);
        benchmark::DoNotOptimize(rebuilt.getKind());
        benchmark::DoNotOptimize(rebuilt.getMessage());
    }
}

// What a caller would write without the codec: the same text, the same fields back, a message kept.
void plain(benchmark::State& state)
{
    for (auto _ : state) {
        char text[256];
        std::snprintf(text, sizeof text, "%" PRIu64 ",%" PRId64 ",%s", kKind, kError, kMessage);
        char* end = nullptr;
        const uint64_t kind = std::strtoull(text, &end, 10);
        const int64_t error = std::strtoll(end + 1, &end, 10);
        std::string message(std::strchr(end, ',') + 1);
        benchmark::DoNotOptimize(kind);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(message.data());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark(kCodecBench, codec);
    benchmark::RegisterBenchmark(kPlainBench, plain);
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    reporter.printRatio("codec/plain", kCodecBench, kPlainBench, "<= 3");
    return bench_support::exitStatus();
}
