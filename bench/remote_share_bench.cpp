// Shared connections and fan-out against the harness's real sshd (run inside
// scripts/test-hosts --hosts 32; outside it, this program runs itself there
// through remote_share_hosts.sh when it can). Both sides of each ratio run
// interleaved, round by round; the medians are compared.
//   - a repeat command over a shared connection against a fresh password login
//     each time (goal: at most 1/10);
//   - drelm-probe's fan-out of one command over 32 hosts against the plain way:
//     one ssh per host in the background, the password given by SSH_ASKPASS with
//     SSH_ASKPASS_REQUIRE=force, then wait (goal: the probe at most as slow).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "drelm/CRemoteTask.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Harness {
    std::string user = environment("DRELM_SSH_USER");
    std::string password = readFile(environment("DRELM_SSH_PASSWORD_FILE"));
    std::vector<std::string> hosts;
};

// Seconds for one `true` through a task, launch to exit status.
double remoteTrue(const Harness& h, const std::string& host, bool shared)
{
    const auto start = Clock::now();
    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setHost(drelm::CRemoteTask::kHostPasswordLogin, nimcore::CSTR(host.c_str()));
    task->setUser(nimcore::CSTR(h.user.c_str()), nimcore::CSTR(h.password.c_str()));
    task->setCommand(nimcore::CSTR("true"), nullptr);
    task->setConnectionSharing(shared);
    task->execute();
    for (long size = 4096; task->read(size); size = 4096) { }
    if (task->waitForCompletion() != 0)
        std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Cost {
    double seconds; // wall time
    double cpuSeconds; // user and system time of the script and every process it waited for
};

// What `bash -c SCRIPT` costs, its output to /dev/null; a script that fails ends the benchmark.
Cost shell(const std::string& script)
{
    const auto start = Clock::now();
    const char* argv[] = { "bash", "-c", script.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "bash", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status;
    rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) { }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (status %d): %s\n", status, script.c_str());
        std::exit(1);
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return { std::chrono::duration<double>(Clock::now() - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime) };
}

int inHarness()
{
    Harness h;
    std::istringstream words(environment("DRELM_SSH_HOSTS"));
    h.hosts.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    if (h.hosts.size() < 32 || h.password.empty()) {
        std::fprintf(stderr, "needs scripts/test-hosts --hosts 32\n");
        return 1;
    }
    const std::string home = environment("HOME");
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::copy_file(environment("DRELM_SSH_KNOWN_HOSTS"), home + "/.ssh/known_hosts",
        std::filesystem::copy_options::overwrite_existing);

    // Repeat commands: host 0 logs in afresh each time, host 1 shares one master (made first).
    constexpr int kRounds = 15;
    std::vector<double> fresh, shared;
    remoteTrue(h, h.hosts[1], true);
    for (int round = 0; round < kRounds; ++round) {
        // Each side first in every other round.
        const bool freshFirst = round % 2 == 0;
        if (freshFirst)
            fresh.push_back(remoteTrue(h, h.hosts[0], false));
        shared.push_back(remoteTrue(h, h.hosts[1], true));
        if (!freshFirst)
            fresh.push_back(remoteTrue(h, h.hosts[0], false));
    }
    std::printf("repeat command: fresh login %.1f ms, shared connection %.1f ms (medians of %d)\n",
        median(fresh) * 1e3, median(shared) * 1e3, kRounds);
    bench_support::printGoal("shared/fresh login per repeat command", median(shared) / median(fresh), "<= 0.10", 3);

    // Fan-out of `true` over all 32 hosts.
    const std::string tmp = environment("TMPDIR");
    const std::string askpass = tmp + "/askpass";
    std::ofstream(askpass) << "#!/bin/sh\nexec cat \"$DRELM_SSH_PASSWORD_FILE\"\n";
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    std::string baseline = "export SSH_ASKPASS=" + askpass + " SSH_ASKPASS_REQUIRE=force; fail=0; pids=();";
    std::string probe = "bin/drelm-probe run --user " + h.user + " --password-stdin --jobs 32";
    for (size_t i = 0; i < 32; ++i) {
        baseline += " ssh " + h.user + "@" + h.hosts[i] + " true </dev/null & pids+=($!);";
        probe += " --host " + h.hosts[i];
    }
    baseline += " for p in \"${pids[@]}\"; do wait $p || fail=1; done; exit $fail";
    probe += " -- true < \"$DRELM_SSH_PASSWORD_FILE\"";
    constexpr int kFanOutRounds = 7;
    std::vector<double> plain, ours, plainCpu, oursCpu;
    const auto measure = [](const std::string& script, std::vector<double>& wall, std::vector<double>& cpu) {
        const Cost cost = shell(script);
        wall.push_back(cost.seconds);
        cpu.push_back(cost.cpuSeconds);
    };
    for (int round = 0; round < kFanOutRounds; ++round) {
        const bool plainFirst = round % 2 == 0;
        if (plainFirst)
            measure(baseline, plain, plainCpu);
        measure(probe, ours, oursCpu);
        if (!plainFirst)
            measure(baseline, plain, plainCpu);
    }
    std::printf("fan-out over 32 hosts: ssh in the background %.0f ms, drelm-probe --jobs 32 %.0f ms (medians of %d)\n",
        median(plain) * 1e3, median(ours) * 1e3, kFanOutRounds);
    // Where the cores are few, the logins' key exchanges and password hashes fill them: the
    // wall times then follow the CPU the two sides use (the servers', not counted here, too).
    std::printf("fan-out CPU of the client side: ssh in the background %.0f ms, drelm-probe %.0f ms (medians)\n",
        median(plainCpu) * 1e3, median(oursCpu) * 1e3);
    bench_support::printGoal("probe fan-out/background ssh over 32 hosts", median(ours) / median(plain), "<= 1.00");
    return bench_support::exitStatus();
}

} // namespace

int main()
{
    if (environment("DRELM_E2E") == "1")
        return inHarness();
    const auto script = std::filesystem::path(__FILE__).parent_path() / "remote_share_hosts.sh";
    if (::geteuid() != 0 || !std::filesystem::exists(script)) {
        std::printf("ratio shared/fresh login per repeat command: not measured (run %s as root)\n", script.c_str());
        return 0;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const char* argv[] = { "bash", script.c_str(), self.c_str(), nullptr };
    pid_t pid;
    if (::posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("posix_spawnp bash");
        return 1;
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
