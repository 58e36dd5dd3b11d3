#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "drelm/CCondition.h"
#include "drelm/drelmcore/Task.h"

namespace {

// A task whose end is told through a condition, as the library's own tasks do.
class WaitableTask : public drelm::CTask {
public:
    WaitableTask(const char* path, const char* const* arguments) : CTask(path, arguments, nullptr, nullptr) {}
    ~WaitableTask() override { forgetChild(); }

    int waitForExit()
    {
        _ended.wait();
        return _status;
    }

private:
    void on_exit(int status) override
    {
        _status = status;
        _ended.notify();
    }

    drelm::CCondition _ended{false};
    int _status = 0;
};

int launch(probe::Args args)
{
    if (!args.empty() && std::string_view(args[0]) == "--")
        args = args.subspan(1);
    if (args.empty()) {
        std::fprintf(stderr, "usage: drelm-probe launch -- PROGRAM [ARGS]\n");
        return 2;
    }
    std::vector<const char*> argv(args.begin(), args.end());
    argv.push_back(nullptr);
    WaitableTask task(args[0], argv.data());
    if (task.launch() != 0) {
        std::fprintf(stderr, "drelm-probe launch: %s: %s\n", args[0], std::strerror(errno));
        return 127;
    }
    const int status = task.waitForExit();
    std::fprintf(stderr, "drelm-probe launch: %s ended with status %d\n", args[0], status);
    return status;
}

const probe::Command command{"launch", "launch -- PROGRAM [ARGS]  runs PROGRAM as a child task and exits with its status", launch};

}  // namespace
