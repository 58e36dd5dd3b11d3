// One cluster administrator password read on the memory store against a
// std::unordered_map lookup of the same key, in one run; prints the ratio.
// With --secret-service (run under scripts/with-keyring) it measures the same
// read on the Secret Service instead and prints that figure.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>

#include "RatioReporter.h"
#include "drelm/CPasswordUtils.h"
#include "drelm/nimcore/PasswordUtilities.h"

namespace {

// These names are used twice: main registers a benchmark under one and later asks the reporter for
// its result by the same string.
constexpr const char* kMemory = "getClusterAdminPassword/memory";
constexpr const char* kSecretService = "getClusterAdminPassword/secret-service";
constexpr const char* kMap = "unordered_map/find";

// Stores the password before the timed loop and removes it after, so only the read is timed, on
// whichever backend main has set.
void getPassword(benchmark::State& state)
{
    const nimcore::CStringRef name = nimcore::CSTR("admin"), host = nimcore::CSTR("cluster.local");
    drelm::CPasswordUtils::setClusterAdminPassword(name, host, nimcore::CSTR("bench-only password"));
    for (auto _ : state) {
        // The reference goes out of scope in each pass, so the time includes releasing it.
        nimcore::CStringRef found = drelm::CPasswordUtils::getClusterAdminPassword(name, host);
        benchmark::DoNotOptimize(found.get());
    }
    drelm::CPasswordUtils::removeClusterAdminPassword(name, host);
}

void mapFind(benchmark::State& state)
{
    std::unordered_map<std::string, std::string> items{{"CLad admin.cluster.local", "bench-only password"}};
    // Built once outside the loop, so that constructing a std::string isn't counted as lookup
    // time.
    const std::string key = "CLad admin.cluster.local";
    for (auto _ : state) {
        auto it = items.find(key);
        benchmark::DoNotOptimize(it);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool secretService = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--secret-service") == 0) {
            secretService = true;
            // Takes the flag out before runBenchmarks gets the arguments: the last argument fills
            // its place, and i steps back so that one is tested too. With {prog, --secret-service,
            // x}, argc drops from 3 to 2 and argv[1] becomes x.
            argv[i--] = argv[--argc];
        }
    }
    // Must come before runBenchmarks, since getPassword names no backend itself.
    nimcore::PasswordUtilities::setBackend(secretService ? nimcore::PasswordUtilities::makeSecretServiceBackend()
                                                         : nimcore::PasswordUtilities::makeMemoryBackend());
    const char* ours = secretService ? kSecretService : kMemory;
    benchmark::RegisterBenchmark(ours, getPassword);
    benchmark::RegisterBenchmark(kMap, mapFind);
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    // Dividing by 1000 turns nanoseconds into microseconds: 2500 prints as 2.5.
    if (secretService)
        std::printf("secret service getClusterAdminPassword: %.1f us per read\n", reporter.best(ours) / 1000.0);
    reporter.printRatio(secretService ? "getClusterAdminPassword(secret-service)/unordered_map"
                                      : "getClusterAdminPassword(memory)/unordered_map",
                        ours, kMap, secretService ? "report only" : "<= 20");
    return bench_support::exitStatus();
}
