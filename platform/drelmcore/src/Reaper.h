#pragma once
// The one thread per process that reports the end of every CTask's child. Each is
// watched through its pidfd in one epoll set and reaped through that pidfd, never
// by pid, so that no other process is ever taken for it: not the host program's
// children, nor one that got its pid after someone else reaped it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <unordered_map>

#include "drelm/nimcore/UniqueFd.h"

namespace drelm {

using nimcore::UniqueFd;

class CTask;

// Reaps the child behind `pidfd`, waiting for it when `wait` is set. Gives the exit
// code, 128 + the signal number, or nothing when it still runs. When someone else
// reaped it, the status the pidfd kept (Linux 6.15 and later), else -1.
std::optional<int> reapChild(int pidfd, bool wait) noexcept;

class CReaper {
public:
    // Never destroyed: its thread outlives main() when children still run.
    static CReaper& instance();

    // Starts the thread once per process; 0, or the errno that keeps children from
    // being watched (ENOSYS on kernels without pidfds). A failure is retried next time.
    int start() noexcept;
    // Reports the end of the child behind `pidfd` to `task` through its on_exit();
    // 0, or an errno and `pidfd` is left to the caller. The pidfd's number is the
    // key of the watch from now until the end has been reported.
    int watch(UniqueFd& pidfd, CTask* task) noexcept;
    // No more reports to `task` about the child of watch `key`; waits for one in
    // progress on another thread (one on this thread means the task is being
    // destroyed inside its on_exit()).
    void forget(CTask* task, int key) noexcept;
    // Returns once the end of that child has been reported: reaps and reports it
    // on this thread unless the reaper thread has begun to.
    void waitFor(CTask* task, int key) noexcept;

private:
    struct Watch {
        UniqueFd pidfd;  // open until the watch goes, so that its number stays the key
        CTask* task;     // null once forgotten: reaped without a report
        uint64_t serial;  // tells this watch from a later one with the same key
        bool reaping = false;  // by the reaper thread, without the lock
        bool reporting = false;
        std::thread::id reporter;
    };

    // Everything of one process: a process forked from ours starts anew with its
    // first launch, and leaves the state it copied alone.
    struct State {
        std::mutex mutex;
        std::condition_variable reported;
        std::unordered_map<int, Watch> watches;
        UniqueFd epoll;
        uint64_t serial = 0;
        bool started = false;
    };

    CReaper();
    static void run(State& state) noexcept;
    static void childReady(State& state, int key) noexcept;
    // The watch of `key` while it still reports to `task`, else null.
    static Watch* watchOf(State& state, CTask* task, int key) noexcept;
    // Out of the epoll set, and reported on this thread.
    static void claim(State& state, Watch& watch) noexcept;
    // on_exit() of a claimed watch, then the watch goes; `lock` is held on entry and released on return.
    static void report(State& state, std::unique_lock<std::mutex>& lock, Watch& watch, int status) noexcept;
    static void waitUntilGone(State& state, std::unique_lock<std::mutex>& lock, uint64_t serial, int key) noexcept;

    static void beforeFork() noexcept;
    static void afterForkInParent() noexcept;
    static void afterForkInChild() noexcept;

    State* _state;
};

}  // namespace drelm
