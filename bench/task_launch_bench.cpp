// Launches per second of /bin/true from 8 and from 32 threads at once: CTask's
// launch and waitForExit() against posix_spawn and waitpid, the plain code for the
// same work. As context, the same launches waited for through on_exit(), which the
// reaper thread delivers. Goal: at least 0.9 of posix_spawn's launches per second.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <semaphore>
#include <string>

#include "RatioReporter.h"
#include "drelm/drelmcore/Task.h"

extern char** environ;

namespace {

const char* const kProgram = "/bin/true";

class TrueTask : public drelm::CTask {
public:
    TrueTask() : CTask(kProgram, nullptr, nullptr, nullptr) {}
    ~TrueTask() override { forgetChild(); }

    std::binary_semaphore ended{0};
    int status = -1;

protected:
    void on_exit(int exitStatus) override
    {
        status = exitStatus;
        ended.release();
    }
};

void checkLaunch(benchmark::State& state, int result, const char* what)
{
    if (result != 0)
        state.SkipWithError((std::string(what) + " failed: " + std::strerror(result)).c_str());
}

void BM_PosixSpawn(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (int error = ::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ)) {
            checkLaunch(state, error, "posix_spawn");
            break;
        }
        int status;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("waitpid gave no exit status 0");
            break;
        }
    }
}

// `throughOnExit`: the caller learns of the end only through on_exit(), which the
// reaper thread delivers, and waitForExit() then only waits for it to return.
// Otherwise waitForExit() reaps the child on the launching thread.
void runTask(benchmark::State& state, bool throughOnExit)
{
    TrueTask task;
    for (auto _ : state) {
        if (task.launch() != 0) {
            checkLaunch(state, errno, "launch");
            break;
        }
        if (throughOnExit)
            task.ended.acquire();
        task.waitForExit();
        if (!throughOnExit)
            task.ended.acquire();  // released by on_exit(), which has returned: at once
        if (task.status != 0) {
            state.SkipWithError("on_exit() gave no status 0");
            break;
        }
    }
}

void BM_TaskWaitForExit(benchmark::State& state)
{
    runTask(state, false);
}

void BM_TaskOnExit(benchmark::State& state)
{
    runTask(state, true);
}

constexpr int kRepetitions = 5;

void registerAt(int threads)
{
    const std::string suffix = "/" + std::to_string(threads);
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> sides[]
        = {{"PosixSpawn", BM_PosixSpawn}, {"TaskWaitForExit", BM_TaskWaitForExit}, {"TaskOnExit", BM_TaskOnExit}};
    for (auto [name, function] : sides)
        benchmark::RegisterBenchmark((name + suffix).c_str(), function)
            ->Threads(threads)
            ->UseRealTime()
            ->MinTime(0.3)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int threads : {8, 32})
        registerAt(threads);
    bench_support::RatioReporter reporter(bench_support::RatioReporter::Compare::medianRealTime);
    if (!bench_support::runBenchmarks(argc, argv, reporter))
        return 1;
    // Launches per second is the inverse of the real time per launch.
    for (int threads : {8, 32}) {
        const std::string suffix = "/" + std::to_string(threads);
        const double spawn = reporter.median("PosixSpawn" + suffix);
        const double waited = reporter.median("TaskWaitForExit" + suffix);
        const double reported = reporter.median("TaskOnExit" + suffix);
        if (spawn <= 0 || waited <= 0 || reported <= 0) {
            std::printf("ratio at %d threads: not measured (every benchmark must run)\n", threads);
            continue;
        }
        bench_support::printGoal(("launches/s waitForExit vs posix_spawn, " + std::to_string(threads) + " threads").c_str(),
                                 spawn / waited, ">= 0.9");
        bench_support::printGoal(("launches/s on_exit vs posix_spawn, " + std::to_string(threads) + " threads").c_str(),
                                 spawn / reported, "context");
    }
    return bench_support::exitStatus();
}
