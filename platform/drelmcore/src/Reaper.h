#pragma once
// The one thread per process that waits for the children of every CTask. It
// watches each child through a pidfd in one epoll set and reaps only those pids,
// so the host program's own children are never taken from it.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <unordered_map>

#include "drelm/nimcore/UniqueFd.h"

namespace drelm {

using nimcore::UniqueFd;

class CTask;

// Reaps `pid`, which must be our own unreaped child, waiting for it when `wait` is
// set. Gives the exit code, 128 + the signal number, -1 when someone else reaped it,
// or nothing when it still runs.
std::optional<int> reapChild(pid_t pid, bool wait) noexcept;

// A pidfd for `pid` (close-on-exec), or -1 with errno set.
int openPidfd(pid_t pid) noexcept;

class CReaper {
public:
    // Never destroyed: its thread outlives main() when children still run.
    static CReaper& instance();

    // Starts the thread once; 0, or the errno that keeps children from being
    // watched (ENOSYS on kernels without pidfds). A failure is retried next time.
    int start() noexcept;
    // Reports the end of `pid` to `task` through its on_exit(); 0 or an errno.
    int watch(pid_t pid, UniqueFd pidfd, CTask* task) noexcept;
    // No more reports to `task` about `pid`; waits for one in progress unless it
    // runs on this very thread (the task is being destroyed inside its on_exit()).
    void forget(CTask* task, pid_t pid) noexcept;

private:
    CReaper() = default;
    void run() noexcept;
    void childReady(pid_t pid) noexcept;

    struct Watch {
        UniqueFd pidfd;
        CTask* task;  // null once forgotten: reaped without a report
    };

    std::mutex _mutex;
    std::condition_variable _reported;
    std::unordered_map<pid_t, Watch> _watches;
    CTask* _reporting = nullptr;  // whose on_exit() runs right now
    UniqueFd _epoll;
    std::thread::id _thread;
    bool _started = false;
};

}  // namespace drelm
