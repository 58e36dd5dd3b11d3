/*
 * Runs one command on many hosts with a pool of threads that draw host indexes from a shared
 * counter. Each thread runs a remote task, passes its lines to one shared, locked Output and
 * leaves the result in the slot of its host. Once all threads are joined, the summary is printed
 * from those slots in the order the hosts were given.
 */
#include "FanOut.h"
#include "Password.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/Exception.h"

namespace probe {
namespace {

using drelm::CRemoteTask;

// What the summary says of a host whose login failed.
std::string loginOutcome(long error)
{
    switch (error) {
    case CRemoteTask::kPermissionDenied:
        return "permission denied";
    case CRemoteTask::kHostUnknown:
        return "host unknown";
    case CRemoteTask::kLoginFailed:
        return "login failed";
    default:
        return std::string("failed to launch: ") + std::strerror(static_cast<int>(error));
    }
}

class Output {
public:
    // One whole line of `host`, prefixed; a line's pieces never mix with another's.
    void line(const std::string& host, std::string_view text)
    {
        // Takes off all trailing line ends, so "ok\r\n" is printed as "ok" with the single line
        // feed written below.
        while (text.ends_with('\n') || text.ends_with('\r'))
            text.remove_suffix(1);
        std::lock_guard lock(_mutex);
        std::fwrite(host.data(), 1, host.size(), stdout);
        std::fputs(": ", stdout);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex _mutex;
};

struct Result {
    bool ran = false;
    int status = 0; // the exit status, once it ran
    std::string failure; // why it did not
};

Result runOn(const FanOut& run, const std::string& host, Output& output)
{
    std::string arguments;
    // The first word is the command and the others are joined by single spaces: ls, -l, /tmp gives
    // "ls" and "-l /tmp".
    for (size_t a = 1; a < run.command.size(); ++a)
        arguments += (a > 1 ? " " : "") + run.command[a];
    drelm::CRemoteTaskRef task(new CRemoteTask);
    task->setCommand(nimcore::CSTR(run.command.front().c_str()), arguments.empty() ? nullptr : nimcore::CSTR(arguments.c_str()));
    if (!run.directory.empty())
        task->setWorkingDirectory(nimcore::CSTR(run.directory.c_str()));
    const auto type = run.password ? CRemoteTask::kHostPasswordLogin : static_cast<CRemoteTask::EHostType>(1);
    task->setHost(type, nimcore::CSTR(host.c_str()));
    probe::setUser(*task, run.user.c_str(), run.password);
    task->setConnectionSharing(run.shareConnection);
    try {
        task->execute();
    } catch (const nimcore::CException& e) {
        // Only a launch exception has its error number turned into an outcome; others are told by
        // their message.
        if (e.getType() != nimcore::kLaunchExceptionType)
            return { false, 0, e.getMessage() };
        return { false, 0, loginOutcome(static_cast<long>(e.getError())) };
    }
    // Compared with the whole pending text, line end included, so a line of the command that
    // merely contains such a note is still printed.
    const std::string notes[] = { "Connection to " + host + " closed.\r\n", "Shared connection to " + host + " closed.\r\n" };
    bool first = true;
    std::string pending; // a line that came in pieces
    for (;;) {
        // Used after the read as the number of bytes to append, hence set afresh for every piece.
        long size = 64 * 1024;
        nimcore::CBufferRef piece = task->read(size);
        if (!piece)
            break;
        pending.append(static_cast<const char*>(piece->getBufferPtr()), static_cast<size_t>(size));
        // Text is held until it ends in a line feed: "ab" followed by "c\n" goes out as one line,
        // "abc".
        if (!pending.ends_with('\n'))
            continue;
        // Without a password dialogue the login marker is the first line.
        const bool marker = std::exchange(first, false) && !run.password && pending.starts_with(CRemoteTask::kLoginMarker);
        if (!marker && std::ranges::find(notes, pending) == std::end(notes))
            output.line(host, pending);
        pending.clear();
    }
    // The output may end without a line feed; what is left is still printed as a line.
    if (!pending.empty())
        output.line(host, pending);
    return { true, task->waitForCompletion(), {} };
}

} // namespace

int fanOut(const FanOut& run)
{
    Output output;
    std::vector<Result> results(run.hosts.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // The atomic increment gives each index to one thread, and results has its full size
        // beforehand, so the threads write to separate elements without a lock.
        for (size_t i; (i = next++) < run.hosts.size();) {
            // An exception that left the thread's function would end the program, so it becomes
            // the failure of this host and the thread goes on to the next.
            try {
                results[i] = runOn(run, run.hosts[i], output);
            } catch (const std::exception& e) {
                results[i] = { false, 0, e.what() };
            }
        }
    };
    std::vector<std::jthread> workers;
    // Zero jobs count as one, and there are no more threads than hosts: 32 jobs for 3 hosts start
    // 3 threads.
    const size_t count = std::clamp<size_t>(run.jobs, 1, run.hosts.size());
    for (size_t w = 0; w < count; ++w)
        workers.emplace_back(work);
    // Destroying a jthread joins it, so every result is written before the summary reads it.
    workers.clear();

    std::puts("--- summary");
    bool allRan = true;
    for (size_t i = 0; i < run.hosts.size(); ++i) {
        const Result& r = results[i];
        std::printf("%s: %s\n", run.hosts[i].c_str(), r.ran ? ("exit " + std::to_string(r.status)).c_str() : r.failure.c_str());
        allRan = allRan && r.ran && r.status == 0;
    }
    std::fflush(stdout);
    return allRan ? 0 : 1;
}

} // namespace probe
