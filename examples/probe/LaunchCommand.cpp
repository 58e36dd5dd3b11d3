/*
 * Starts a program as a child task, waits until it ends and gives its status back as the exit
 * status. The name is first resolved to a path, then a task built on CTask is launched; its exit
 * callback stores the status and wakes the waiting caller through a condition.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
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
    // Called here because after this destructor _ended and _status are gone, and a virtual call to
    // on_exit no longer reaches this class.
    ~WaitableTask() override { forgetChild(); }

    int waitForExit()
    {
        _ended.wait();
        return _status;
    }

private:
    void on_exit(int status) override
    {
        // Stored before the notification, since the waiter reads it as soon as its wait returns.
        _status = status;
        _ended.notify();
    }

    drelm::CCondition _ended{false};
    int _status = 0;
};

// A name without "/" is looked up on PATH, as a shell does (an empty entry is
// the current directory); CTask itself runs exactly the path it is given.
std::optional<std::string> programPath(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // Takes one entry per round; without a further colon the rest is the last entry. "/a::/b"
    // tries "/a", then ".", then "/b".
    for (;;) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + '/' + name;
        struct stat st;
        // The test for a regular file is needed because a directory can pass the X_OK test too.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos)
            return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

int launch(const std::vector<std::string>& words)
{
    const std::optional<std::string> program = programPath(words.front());
    if (!program) {
        std::fprintf(stderr, "drelm-probe launch: %s: not found on PATH\n", words.front().c_str());
        // The status a shell gives for a command it can't find; a failed launch below returns it
        // as well.
        return 127;
    }
    // Holds pointers into words, which must stay unchanged while the task uses them. The first
    // entry is the name as typed, while the resolved path is passed separately.
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    // The array is passed without a count, so a null pointer marks its end.
    argv.push_back(nullptr);
    WaitableTask task(program->c_str(), argv.data());
    if (task.launch() != 0) {
        std::fprintf(stderr, "drelm-probe launch: %s: %s\n", program->c_str(), std::strerror(errno));
        return 127;
    }
    const int status = task.waitForExit();
    std::fprintf(stderr, "drelm-probe launch: %s ended with status %d\n", words.front().c_str(), status);
    return status;
}

probe::Action setup(CLI::App& app)
{
    auto words = std::make_shared<std::vector<std::string>>();
    app.add_option("PROGRAM", *words,
                   "the program (looked up on PATH unless it holds a \"/\") and its arguments, after -- when "
                   "any of them begins with -")
        ->required();
    return [words] { return launch(*words); };
}

const probe::Command command{"launch", "runs PROGRAM as a child task and exits with its status", setup};

}  // namespace
