// Reading 1,000,000 lines of 60 bytes with read(4096), against popen + fgets
// into one reused buffer and a raw read() loop in 64 KiB chunks, all on the same
// command: cat of a file made beforehand, so that the reader's cost shows. Prints two ratios of the times (goals: at
// most 1.00 against popen + fgets, at most 2.00 against the raw loop).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "RatioReporter.h"
#include "drelm/CRemoteTask.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kLines = 1000000;
std::string kCommand;

template <class Read> double timed(Read read)
{
    const auto start = Clock::now();
    if (read() != kLines)
        std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long library()
{
    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR(kCommand.c_str()), nullptr);
    task->execute();
    long lines = 0;
    for (long size = 4096; task->read(size); size = 4096)
        ++lines;
    task->waitForCompletion();
    return lines;
}

long popenFgets()
{
    FILE* stream = popen(kCommand.c_str(), "r");
    char buffer[4096];
    long lines = 0;
    while (fgets(buffer, sizeof buffer, stream))
        ++lines;
    pclose(stream);
    return lines;
}

long rawRead()
{
    FILE* stream = popen(kCommand.c_str(), "r");
    static char buffer[64 * 1024];
    long lines = 0;
    for (ssize_t count; (count = read(fileno(stream), buffer, sizeof buffer)) > 0;)
        lines += std::count(buffer, buffer + count, '\n');
    pclose(stream);
    return lines;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/drelm-read-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    setenv("HOME", dir.c_str(), 1); // an empty home: no profile of the user's
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string lines = dir + "/lines";
    if (std::system(("yes " + std::string(59, 'x') + " | head -n " + std::to_string(kLines) + " > " + lines).c_str())
        != 0)
        return 1;
    kCommand = "cat " + lines;

    constexpr int kRounds = 5;
    double ours = 1e9, popen = 1e9, raw = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, timed(library));
        popen = std::min(popen, timed(popenFgets));
        raw = std::min(raw, timed(rawRead));
    }
    std::printf("1,000,000 lines of 60 bytes: CRemoteTask::read %.1f ms, popen + fgets %.1f ms, raw read %.1f ms\n",
        ours * 1e3, popen * 1e3, raw * 1e3);
    bench_support::printGoal("read CRemoteTask/popen+fgets", ours / popen, "<= 1.00");
    bench_support::printGoal("read CRemoteTask/raw read", ours / raw, "<= 2.00");
    std::filesystem::remove_all(dir);
    return bench_support::exitStatus();
}
