// checkHostAccess against a listening loopback port, against the bare
// non-blocking connect + poll + close it makes; the server side accepts and
// closes each connection in both. Prints the ratio of their rates, from the
// median wall time of repetitions that run interleaved. Then the time limit of
// checkHost against a destination that never answers.
//
// Both run in the private network namespace of the net e2e tests, whose packet
// filter makes that destination: run as root, this program starts itself there
// through net_check_namespace.sh, which passes --in-namespace.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "RatioReporter.h"
#include "drelm/CServerAccessChecker.h"
#include "drelm/nimcore/UniqueFd.h"

namespace {

constexpr const char* kOurs = "CServerAccessChecker::checkHostAccess";
constexpr const char* kBare = "connect+poll+close";

using nimcore::UniqueFd;

struct Server {
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};

    Server()
    {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0
            || ::listen(fd.get(), 64) != 0) {
            std::perror("loopback server");
            std::exit(1);
        }
    }
    void acceptOne() const { UniqueFd(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)); }
};

void ours(benchmark::State& state)
{
    const Server server;
    const drelm::CServerAccessCheckerRef checker(
        new drelm::CServerAccessChecker(nimcore::CURLRef(new nimcore::CURL(server.url().c_str()))));
    for (auto _ : state) {
        if (checker->checkHostAccess(1) != drelm::kAccessOK)
            state.SkipWithError("not reached");
        server.acceptOne();
    }
}

void bare(benchmark::State& state)
{
    const Server server;
    for (auto _ : state) {
        {
            const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server.address), sizeof server.address) != 0
                && errno == EINPROGRESS) {
                pollfd entry{fd.get(), POLLOUT, 0};
                ::poll(&entry, 1, 1000);
            }
        }  // closed before the server accepts, as checkHostAccess returns
        server.acceptOne();
    }
}

// 20 checks of 200 ms against 127.0.0.2 port 9, whose SYNs the namespace drops;
// non-zero when not inside the namespace.
int timeLimit()
{
    const drelm::CServerAccessCheckerRef checker(
        new drelm::CServerAccessChecker(nimcore::CURLRef(new nimcore::CURL("tcp://127.0.0.2:9"))));
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (checker->checkHost(0.2) != drelm::kAccessTimedOut) {
            std::fprintf(stderr, "127.0.0.2:9 answered: not inside the net e2e namespace\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = (ms[9] + ms[10]) / 2;
    std::printf("time limit 200 ms: median %.2f ms, max %.2f ms (goal median 200-205, max 210)\n", median, ms.back());
    bench_support::printGoal("time limit median/requested", median / 200, "1.000-1.025", 3);
    bench_support::printGoal("time limit max/requested", ms.back() / 200, "<= 1.050", 3);
    return 0;
}

// This program again, inside the namespace, through the script beside this
// source (which needs root), with the benchmark flags given here; its exit status.
int inNamespace(int argc, char** argv)
{
    const auto script = std::filesystem::path(__FILE__).parent_path() / "net_check_namespace.sh";
    if (::geteuid() != 0 || !std::filesystem::exists(script)) {
        for (const char* label : { "checkHostAccess rate/bare connect rate", "time limit median/requested" })
            std::printf("ratio %s: not measured (needs root, to run in a private network namespace through %s)\n",
                        label, script.c_str());
        return 0;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<const char*> args{ "bash", script.c_str(), self.c_str() };
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char**>(args.data()), environ) != 0) {
        std::perror("posix_spawnp bash");
        return 1;
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string_view(argv[1]) != "--in-namespace")
        return inNamespace(argc, argv);
    argv[1] = argv[0];  // the benchmark flags follow as if given alone
    --argc;
    ++argv;
    // Each connection leaves a port in TIME_WAIT: the fresh namespace's 28,232
    // ephemeral ports must last the whole run, or connect slows down as they run out.
    for (const char* name : { kOurs, kBare })
        benchmark::RegisterBenchmark(name, name == kOurs ? ours : bare)->Iterations(1000)->Repetitions(10);
    bench_support::RatioReporter reporter(bench_support::RatioReporter::Compare::medianRealTime);
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    // Rates: the bare loop's time over ours.
    reporter.printRatio("checkHostAccess rate/bare connect rate", kBare, kOurs, ">= 0.8");
    std::fflush(stdout);
    if (timeLimit() != 0)
        return 1;
    return bench_support::exitStatus();
}
