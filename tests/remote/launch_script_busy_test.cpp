// Launch scripts written while other threads start children: no launch is refused
// because another child still holds the script open for writing (ETXTBSY).

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LaunchScript.h"
#include "drelm/drelmcore/Task.h"
#include "support/TempDir.h"

namespace {

// Writes a new launch script for each launch and runs it, as the remote task does,
// with the cheapest program behind it: "#!/bin/true".
class ScriptTask : public drelm::CTask {
public:
    explicit ScriptTask(std::string path) : CTask(nullptr, nullptr, nullptr, nullptr), _path(std::move(path)) {}
    ~ScriptTask() override { forgetChild(); }

protected:
    int on_fork() override
    {
        drelm::remote::writeLaunchScript(_path, "/bin/true", "exit 0\n");
        setPath(_path.c_str());
        return 0;
    }
    void on_exit(int) override { ::unlink(_path.c_str()); }

private:
    std::string _path;
};

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitized child is a copy of the whole process, ten times the cost: a tenth is enough there.
constexpr int kLaunches = 1000;
#else
constexpr int kLaunches = 10000;
#endif

TEST(LaunchScriptBusy, NoneOfTenThousandLaunchesFromThirtyTwoThreadsFindsItsScriptBusy)
{
    constexpr int kThreads = 32, kLaunchesPerThread = kLaunches / kThreads + 1;
    testing_support::TempDir directory;
    std::atomic<int> busy{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ScriptTask task(directory.path() + "/script-" + std::to_string(t));
            for (int i = 0; i < kLaunchesPerThread; ++i) {
                if (task.launch() != 0)
                    ++(errno == ETXTBSY ? busy : failed);
                task.waitForExit();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(busy, 0) << "launches refused with ETXTBSY, of " << kThreads * kLaunchesPerThread;
    EXPECT_EQ(failed, 0) << "launches failed otherwise";
}
