// URL text to socket address and back to a URL, against the plain code that
// does the same for the same texts: the text split by hand, inet_pton,
// inet_ntop and snprintf. One iteration converts an IPv4 and an IPv6 URL.
// Prints the ratio of their times.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string_view>

#include "RatioReporter.h"
#include "drelm/CNetworkUtils.h"

namespace {

constexpr const char* kOurs = "CURL+socketAddressFromURL+socketAddressToURL";
constexpr const char* kBare = "split+inet_pton+inet_ntop+snprintf";
// One text per address family, so that each iteration takes both branches of `bare`; the IPv6 host
// stands in brackets because it has colons of its own.
constexpr const char* kTexts[] = {"tcp://10.0.0.7:8000", "tcp://[fe80::1:2:3]:8000"};

void ours(benchmark::State& state)
{
    for (auto _ : state) {
        for (const char* text : kTexts) {
            // Built inside the loop, so that parsing the text is timed here just as `split` is in
            // `bare`.
            const nimcore::CURLRef url(new nimcore::CURL(text));
            const nimcore::CBufferRef buffer = drelm::CNetworkUtils::socketAddressFromURL(url);
            const nimcore::CURLRef back
                = drelm::CNetworkUtils::socketAddressToURL(buffer->getBufferPtr(), socklen_t(buffer->getLength()));
            benchmark::DoNotOptimize(back.get());
        }
    }
}

// "tcp://HOST:PORT" into a NUL-terminated host (brackets removed) and a port.
bool split(std::string_view text, char (&host)[64], unsigned& port)
{
    constexpr std::string_view scheme = "tcp://";
    if (!text.starts_with(scheme))
        return false;
    text.remove_prefix(scheme.size());
    // The last colon, since an IPv6 host holds others: in "[fe80::1:2:3]:8000" it is the one at
    // index 13, after the bracket.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = text.substr(0, colon);
    // The size test comes first: front() and back() need a non-empty name.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // At most 63 characters, which leaves room for the terminating NUL.
    if (name.size() >= sizeof host)
        return false;
    std::memcpy(host, name.data(), name.size());
    host[name.size()] = '\0';
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + colon + 1, end, port);
    // The digits must reach the end of the text: "80x" stops early, an empty port is an error, and
    // 65536 parses but is out of range.
    return error == std::errc() && stop == end && port <= 65535;
}

void bare(benchmark::State& state)
{
    char host[64], address[INET6_ADDRSTRLEN], url[300];
    for (auto _ : state) {
        for (const char* text : kTexts) {
            unsigned port = 0;
            if (!split(text, host, port))
                state.SkipWithError("a text did not split");
            sockaddr_in sin{};
            sockaddr_in6 sin6{};
            // inet_pton returns 0 for text that is not of the family asked for, so the IPv6 host
            // falls through to the second attempt.
            if (inet_pton(AF_INET, host, &sin.sin_addr) == 1) {
                sin.sin_family = AF_INET;
                sin.sin_port = htons(uint16_t(port));
                inet_ntop(AF_INET, &sin.sin_addr, address, sizeof address);
                std::snprintf(url, sizeof url, "tcp://%s:%u", address, unsigned(ntohs(sin.sin_port)));
            } else if (inet_pton(AF_INET6, host, &sin6.sin6_addr) == 1) {
                sin6.sin6_family = AF_INET6;
                sin6.sin6_port = htons(uint16_t(port));
                inet_ntop(AF_INET6, &sin6.sin6_addr, address, sizeof address);
                // Puts back the brackets that `split` removed, to keep the address apart from the
                // port.
                std::snprintf(url, sizeof url, "tcp://[%s]:%u", address, unsigned(ntohs(sin6.sin6_port)));
            }
            benchmark::DoNotOptimize(url);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The reporter files times under these names and printRatio looks them up by the same
    // constants.
    benchmark::RegisterBenchmark(kOurs, ours);
    benchmark::RegisterBenchmark(kBare, bare);
    bench_support::RatioReporter reporter;
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    // Compares best CPU times, the reporter's default: 900 ns against 300 ns gives 3.00, which
    // still meets the goal.
    reporter.printRatio("socket address round trip from text/plain code", kOurs, kBare, "<= 3");
    // Non-zero after a missed goal or a failed side; a ratio left unmeasured because a filter
    // excluded one side does not count as either.
    return bench_support::exitStatus();
}
