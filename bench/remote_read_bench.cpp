// Reading 1,000,000 lines of 60 bytes with read(4096), against popen + fgets into
// one reused 4 KiB buffer (stdio's own pipe buffer), the same with a 64 KiB stdio
// buffer given by setvbuf, and a raw limit: read() in 64 KiB chunks with the lines
// counted by memchr. All on the same command, cat of a file made beforehand, so
// that the reader's cost shows, each timed from its first line to the end of the
// output; the sides run interleaved, round after round, and the best round of each
// counts. Goals: at least popen + fgets' rate (a time ratio
// of at most 1.00), at most twice the raw limit's time; the 64 KiB peer is context.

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

// Times a reader from its first line to the end of the output: the rate of reading,
// without the start of the child (the launch bench measures that).
class Stopwatch {
public:
    void line()
    {
        if (_lines++ == 0)
            _start = Clock::now();
    }
    double seconds() const
    {
        if (_lines != kLines)
            std::abort();
        return std::chrono::duration<double>(Clock::now() - _start).count();
    }

private:
    long _lines = 0;
    Clock::time_point _start;
};

double library()
{
    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR(kCommand.c_str()), nullptr);
    task->execute();
    Stopwatch watch;
    for (long size = 4096; task->read(size); size = 4096)
        watch.line();
    const double seconds = watch.seconds();
    task->waitForCompletion();
    return seconds;
}

// fgets into a 4 KiB line buffer, over stdio's own buffer (4 KiB for a pipe) or one
// of `streamBufferSize` bytes.
double popenFgets(size_t streamBufferSize)
{
    FILE* stream = popen(kCommand.c_str(), "r");
    static char streamBuffer[64 * 1024];
    if (streamBufferSize)
        setvbuf(stream, streamBuffer, _IOFBF, std::min(streamBufferSize, sizeof streamBuffer));
    char buffer[4096];
    Stopwatch watch;
    while (fgets(buffer, sizeof buffer, stream))
        watch.line();
    const double seconds = watch.seconds();
    pclose(stream);
    return seconds;
}

double rawRead()
{
    FILE* stream = popen(kCommand.c_str(), "r");
    static char buffer[64 * 1024];
    Stopwatch watch;
    for (ssize_t count; (count = read(fileno(stream), buffer, sizeof buffer)) > 0;) {
        const char* end = buffer + count;
        for (const char* at = buffer; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))); ++at)
            watch.line();
    }
    const double seconds = watch.seconds();
    pclose(stream);
    return seconds;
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

    struct Side {
        double (*read)();
        double best = 1e9;
    } sides[] = { { library }, { [] { return popenFgets(0); } }, { [] { return popenFgets(64 * 1024); } }, { rawRead } };
    constexpr int kSides = sizeof sides / sizeof sides[0];
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with another side, so that none always runs on a cache the one before warmed.
        for (int i = 0; i < kSides; ++i) {
            Side& side = sides[(round + i) % kSides];
            side.best = std::min(side.best, side.read());
        }
    }
    const double ours = sides[0].best, popen = sides[1].best, bigBuffer = sides[2].best, raw = sides[3].best;
    std::printf("1,000,000 lines of 60 bytes: CRemoteTask::read %.1f ms, popen + fgets %.1f ms, with a 64 KiB buffer "
                "%.1f ms, read + memchr %.1f ms\n",
        ours * 1e3, popen * 1e3, bigBuffer * 1e3, raw * 1e3);
    bench_support::printGoal("read CRemoteTask/popen+fgets", ours / popen, "<= 1.00");
    bench_support::printGoal("read CRemoteTask/popen+fgets 64 KiB buffer", ours / bigBuffer, "report only");
    bench_support::printGoal("read CRemoteTask/read+memchr", ours / raw, "<= 2.00");
    std::filesystem::remove_all(dir);
    return bench_support::exitStatus();
}
