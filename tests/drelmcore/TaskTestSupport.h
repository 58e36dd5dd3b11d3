#pragma once
// Helpers for the task tests: a task that records its hooks, pipes, bounded
// waits, and probes that look at children without reaping them.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "drelm/drelmcore/Task.h"
#include "support/Eventually.h"
#include "support/Process.h"

namespace drelmtest {

using namespace std::chrono_literals;

using testing_support::eventually;
using testing_support::kPatience;
using testing_support::openDescriptorSet;

// Both ends close-on-exec; a child gets one only through dup2 in on_exec().
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        readEnd = ends[0];
        writeEnd = ends[1];
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (readEnd >= 0)
            ::close(std::exchange(readEnd, -1));
    }
    void closeWrite()
    {
        if (writeEnd >= 0)
            ::close(std::exchange(writeEnd, -1));
    }
    // Everything until end of file (the write end must be closed here first).
    std::string readAll()
    {
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = ::read(readEnd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
            if (count > 0)
                text.append(buffer, static_cast<size_t>(count));
        return text;
    }
};

enum class ChildState { running, zombie, gone };

// Looks at our child `pid` without reaping it (WNOWAIT), so the reaper's work is not done for it.
inline ChildState probeChild(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return ChildState::gone;  // ECHILD: reaped
    return info.si_pid == 0 ? ChildState::running : ChildState::zombie;
}

// Any process, ours or not: true while it exists and is no zombie.
inline bool processAlive(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return false;
    char state = '?';
    int scanned = std::fscanf(file, "%*d (%*[^)]) %c", &state);
    std::fclose(file);
    return scanned == 1 && state != 'Z' && state != 'X';
}

// A child of the test itself, not launched through a task: it ends with `exitCode`
// at once, or when `release` closes.
inline pid_t forkOwnChild(int exitCode, Pipe* release)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (release) {
            ::close(release->writeEnd);
            char c;
            while (::read(release->readEnd, &c, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(exitCode);
    }
    return pid;
}

// Records the hooks it sees; each hook's result and side effects can be set.
class RecordingTask : public drelm::CTask {
public:
    RecordingTask(const char* path, const char* const* arguments = nullptr,
                  const char* const* environment = nullptr, const char* directory = nullptr)
        : CTask(path, arguments, environment, directory)
    {
    }
    ~RecordingTask() override { forgetChild(); }

    // The child writes "E" into `pipe` from on_exec(); post_fork() reads it without blocking.
    void watchMarker(Pipe& pipe)
    {
        markerFd = pipe.writeEnd;
        _markerReadFd = pipe.readEnd;
        ::fcntl(_markerReadFd, F_SETFL, O_NONBLOCK);
    }

    // Set before the launch.
    int onForkResult = 0;
    int onExecResult = 0;
    int postForkResult = 0;
    int stdinFd = -1;   // dup2'ed onto 0 in the child
    int stdoutFd = -1;  // dup2'ed onto 1 in the child
    int markerFd = -1;  // see watchMarker()
    bool newSession = false;
    int signalInChild = 0;  // sent by the child to itself (kill, not raise: see on_exec)
    std::function<void(RecordingTask&)> onForkAction;
    std::function<int(RecordingTask&)> postForkAction;  // replaces postForkResult
    std::function<void(int)> onExitAction;

    // What the hooks saw.
    std::vector<std::string> events() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }
    int exitCount() const
    {
        std::lock_guard lock(_mutex);
        return _exitCount;
    }
    int exitStatus() const
    {
        std::lock_guard lock(_mutex);
        return _exitStatus;
    }
    pid_t postForkPid = -2;
    int postForkLaunchError = -2;

    bool waitForExit(int count = 1)
    {
        std::unique_lock lock(_mutex);
        return _exited.wait_for(lock, kPatience, [&] { return _exitCount >= count; });
    }
    bool waitUntilIdle()
    {
        return eventually([this] { return !isRunning(); });
    }

    using CTask::pid;
    using CTask::setPath;

protected:
    int on_fork() override
    {
        record("on_fork");
        if (onForkAction)
            onForkAction(*this);
        return onForkResult;
    }
    int on_exec() override
    {
        // In the child: async-signal-safe calls only.
        if (newSession)
            ::setsid();
        if (signalInChild)
            ::kill(::getpid(), signalInChild);
        if (markerFd >= 0)
            (void)!::write(markerFd, "E", 1);
        if (stdinFd >= 0)
            ::dup2(stdinFd, 0);
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, 1);
        return onExecResult;
    }
    int post_fork() override
    {
        postForkPid = pid();
        postForkLaunchError = launchError();
        std::string event = "post_fork";
        if (markerFd >= 0) {
            char marker = 0;
            if (::read(_markerReadFd, &marker, 1) == 1)
                event += std::string(" after ") + marker;
        }
        record(event);
        int base = CTask::post_fork();
        if (base != launchError())
            ADD_FAILURE() << "the base post_fork() returned " << base << ", not launchError() " << launchError();
        return postForkAction ? postForkAction(*this) : postForkResult;
    }
    void on_exit(int status) override
    {
        record("on_exit");
        if (onExitAction)
            onExitAction(status);
        {
            std::lock_guard lock(_mutex);
            _exitStatus = status;
            ++_exitCount;
        }
        _exited.notify_all();
    }

private:
    void record(std::string event)
    {
        std::lock_guard lock(_mutex);
        _events.push_back(std::move(event));
    }

    mutable std::mutex _mutex;
    std::condition_variable _exited;
    std::vector<std::string> _events;
    int _exitCount = 0;
    int _exitStatus = -1000;
    int _markerReadFd = -1;
};

// Starts the reaper (and its descriptors) so that descriptor counts compare alike.
inline void warmUpReaper()
{
    RecordingTask task("/bin/true");
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(task.waitUntilIdle());
}

}  // namespace drelmtest
