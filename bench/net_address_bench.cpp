// URL to socket address and back, against the bare calls that do the same for
// the same texts (inet_pton, inet_ntop, snprintf); one iteration converts an
// IPv4 and an IPv6 URL. Prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>

#include "RatioReporter.h"
#include "drelm/CNetworkUtils.h"

namespace {

constexpr const char* kOurs = "CNetworkUtils::socketAddressFromURL+socketAddressToURL";
constexpr const char* kBare = "inet_pton+inet_ntop+snprintf";

void ours(benchmark::State& state)
{
    const nimcore::CURLRef urls[] = { nimcore::CURLRef(new nimcore::CURL("tcp://10.0.0.7:8000")), nimcore::CURLRef(new nimcore::CURL("tcp://[fe80::1:2:3]:8000")) };
    for (auto _ : state) {
        for (const nimcore::CURLRef& url : urls) {
            const nimcore::CBufferRef buffer = drelm::CNetworkUtils::socketAddressFromURL(url);
            const nimcore::CURLRef back
                = drelm::CNetworkUtils::socketAddressToURL(buffer->getBufferPtr(), socklen_t(buffer->getLength()));
            benchmark::DoNotOptimize(back.get());
        }
    }
}

void bare(benchmark::State& state)
{
    char text[256], url[300];
    for (auto _ : state) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(8000);
        inet_pton(AF_INET, "10.0.0.7", &sin.sin_addr);
        inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
        std::snprintf(url, sizeof url, "tcp://%s:%u", text, unsigned(ntohs(sin.sin_port)));
        benchmark::DoNotOptimize(url);
        sockaddr_in6 sin6{};
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(8000);
        inet_pton(AF_INET6, "fe80::1:2:3", &sin6.sin6_addr);
        inet_ntop(AF_INET6, &sin6.sin6_addr, text, sizeof text);
        std::snprintf(url, sizeof url, "tcp://[%s]:%u", text, unsigned(ntohs(sin6.sin6_port)));
        benchmark::DoNotOptimize(url);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark(kOurs, ours)->Repetitions(3);
    benchmark::RegisterBenchmark(kBare, bare)->Repetitions(3);
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    reporter.printRatio("socket address round trip/bare calls", kOurs, kBare, "<= 5");
    return bench_support::exitStatus();
}
