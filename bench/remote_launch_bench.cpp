// Launch and wait for `true` without a host: CRemoteTask (launch script written
// each time, pseudo-terminal, pipe, reaper) against posix_spawn of the same
// launch script and waitpid. HOME is an empty directory and, when run as root,
// the login shell is /bin/sh (in a private mount namespace, over a copy of
// /etc/passwd), so that the login profile is cheap and the library's own cost
// shows. Prints the ratio of the times (goal: at most 1.15), and, as context, the
// ratios against posix_spawn of /bin/true (what the login shell and its profile
// cost) and against popen("true"). The sides run interleaved, launch by launch.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>

#include "RatioReporter.h"
#include "drelm/CRemoteTask.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double libraryLaunch()
{
    const auto start = Clock::now();
    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR("true"), nullptr);
    task->execute();
    if (task->waitForCompletion() != 0)
        std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double spawnLaunch(const std::string& path)
{
    const auto start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = { const_cast<char*>(path.c_str()), nullptr };
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double popenLaunch()
{
    const auto start = Clock::now();
    FILE* stream = popen("true", "r");
    if (!stream || pclose(stream) != 0)
        std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The script the library writes for `true`: its shell line, preamble and command line.
std::string launchScriptFor(const std::string& dir)
{
    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR("cat \"$0\""), nullptr);
    task->execute();
    std::string text;
    for (long size = 4096; nimcore::CBufferRef piece = task->read(size); size = 4096)
        text.append(static_cast<const char*>(piece->getBufferPtr()), size);
    task->waitForCompletion();
    const std::string marker = "cat \"$0\"\n";
    text.replace(text.rfind(marker), marker.size(), "true\n");
    const std::string path = dir + "/script";
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// As root: /bin/sh becomes our login shell for this process alone. False when that
// can't be done; the run then measures the shell the user has.
bool useShAsLoginShell(const std::string& dir)
{
    const passwd* entry = getpwuid(geteuid());
    if (geteuid() != 0 || !entry || std::string_view(entry->pw_shell) == "/bin/sh")
        return false;
    const std::string name = entry->pw_name;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    std::ifstream in("/etc/passwd");
    std::ofstream out(dir + "/passwd");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name + ":"))
            line = line.substr(0, line.rfind(':') + 1) + "/bin/sh";
        out << line << '\n';
    }
    out.close();
    return mount((dir + "/passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/drelm-launch-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string dir = pattern;
    std::filesystem::create_directory(dir + "/home");
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("TMPDIR", dir.c_str(), 1);
    useShAsLoginShell(dir);
    const std::string script = launchScriptFor(dir);

    constexpr int kRounds = 7, kLaunches = 40;
    double library = 1e9, spawn = 1e9, spawnTrue = 1e9, popen = 1e9;
    libraryLaunch();
    for (int round = 0; round < kRounds; ++round) {
        double l = 0, s = 0, t = 0, p = 0;
        for (int i = 0; i < kLaunches; ++i) {
            l += libraryLaunch();
            s += spawnLaunch(script);
            t += spawnLaunch("/bin/true");
            p += popenLaunch();
        }
        library = std::min(library, l / kLaunches);
        spawn = std::min(spawn, s / kLaunches);
        spawnTrue = std::min(spawnTrue, t / kLaunches);
        popen = std::min(popen, p / kLaunches);
    }
    const passwd* entry = getpwuid(geteuid());
    std::printf("shell %s: CRemoteTask %.3f ms, posix_spawn of its script %.3f ms, of /bin/true %.3f ms, popen "
                "%.3f ms per launch and wait\n",
        entry ? entry->pw_shell : "(none)", library * 1e3, spawn * 1e3, spawnTrue * 1e3, popen * 1e3);
    bench_support::printGoal("launch CRemoteTask/posix_spawn", library / spawn, "<= 1.15");
    bench_support::printGoal("launch CRemoteTask/posix_spawn of /bin/true", library / spawnTrue, "report only");
    bench_support::printGoal("launch CRemoteTask/popen", library / popen, "report only");
    std::filesystem::remove_all(dir);
    return bench_support::exitStatus();
}
