#pragma once
// A child process with hooks around the fork. One launch goes:
//
//   on_fork()  -> child: on_exec(), chdir, execve  -> parent: post_fork()
//
// The child shares the launching process's memory until it runs the program (the
// launching thread waits meanwhile), so that launching costs the same however big
// the host program is. Its signal handlers are reset to the default, and the
// program gets the launching thread's signal mask.
//
// and, once the child has ended, on_exit(status) with its exit code, or 128 + the
// signal number when a signal killed it. The child is reaped through its pidfd; when
// the host program reaped it first (waitpid(-1), or SIGCHLD ignored), the status is
// the one the pidfd kept (Linux 6.15 and later), else -1.
//
// Outcomes of launch():
// - on_fork() non-zero: -1 with errno = that result; no child, no other hook.
// - otherwise post_fork() is always called, also when the launch already failed
//   (no path, the fork, on_exec, chdir or execve failed): launchError() then holds
//   the failure (pid() is -1 when no child was made), post_fork()'s result is ignored
//   and launch() returns -1 with errno = launchError().
// - post_fork() non-zero: the child is killed (its process group too when it leads
//   one) and reaped, on_exit() is delivered, then -1 with errno = that result.
// - a child that was forked always ends with exactly one on_exit(), also when its
//   launch failed; on a failed launch it is delivered on the launching thread before
//   launch() returns, otherwise on the process's reaper thread or in waitForExit().
// - a launch while the previous child still runs (until its on_exit() has returned):
//   -1 with EBUSY.
// A hook that throws counts as one that returned ECANCELED.
//
// A task may be destroyed while its child runs: no on_exit() follows, and the child
// is still reaped. A subclass whose on_exit() uses its own members calls
// forgetChild() first in its destructor, so that no on_exit() runs on a half-destroyed
// object.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

#include "drelm/nimcore/Export.h"
#include "drelm/drelmcore/ArgsBuilder.h"
#include "drelm/drelmcore/UserEntry.h"
#include "drelm/nimcore/UniqueFd.h"

namespace drelm {

class CReaper;

class DRELM_EXPORT CTask {
public:
    // Every text is copied. Null arguments run the program with just its path as
    // argv[0]; a null environment passes the current one; a null directory keeps the
    // current directory.
    CTask(const char* path, const char* const* arguments, const char* const* environment, const char* directory);
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // 0 once the child runs the program; -1 with errno set otherwise (see above).
    int launch();

    // The executable the next launch runs (a copy is kept; null clears it).
    void setPath(const char* path);
    // The effective user's login shell from the password database, or null.
    const char* shell() const;
    // True from the fork of a launch until the child's on_exit() has returned.
    bool isRunning() const noexcept { return _state.load(std::memory_order_acquire) == State::kRunning; }
    // Returns once the child of the last launch has ended and its on_exit() has
    // returned, at once when none runs. The end is reaped and on_exit() called on
    // this thread, unless the reaper thread got to it first. Not for the hooks.
    void waitForExit() noexcept;

protected:
    // In the launching process, before the fork; non-zero ends the launch.
    virtual int on_fork();
    // In the child, before the program is executed: only async-signal-safe calls,
    // and no change to memory, which is still the launching process's. Calls that
    // act on the calling thread (raise, pthread_kill) would reach the launching one.
    virtual int on_exec();
    // In the launching process, after the fork; non-zero ends the launch. The base
    // returns launchError(), so a subclass that calls it first stops on a failed launch.
    virtual int post_fork();
    // Once the child has ended, on the reaper thread, in waitForExit(), or on the
    // launching thread (see above).
    virtual void on_exit(int status);

    // The pid of this launch's child, or -1 when none was made. For the hooks.
    pid_t pid() const noexcept { return _pid; }
    // A pidfd of that child, for post_fork(); -1 when none was made.
    int pidfd() const noexcept { return _pidfd.get(); }
    // The effective user's password-database entry, looked up once per task; null
    // when there is none.
    const UserEntry* userEntry() const;
    // 0, or why this launch already failed (errno, or on_exec()'s result). For post_fork().
    int launchError() const noexcept { return _launchError; }
    // No on_exit() for the current child after this returns (an on_exit() in progress
    // on another thread is waited for); the child is still reaped.
    void forgetChild() noexcept;

private:
    friend class CReaper;
    enum class State { kIdle, kLaunching, kRunning };

    void finishChild(bool kill) noexcept;
    void reportExit(int status) noexcept;
    void markIdle() noexcept { _state.store(State::kIdle, std::memory_order_release); }

    std::string _path;
    std::optional<CArgsBuilder> _arguments;
    std::optional<CArgsBuilder> _environment;
    std::optional<std::string> _directory;

    std::atomic<State> _state{State::kIdle};
    pid_t _pid = -1;
    int _launchError = 0;

    nimcore::UniqueFd _pidfd;  // from the start of the child until the reaper takes it
    int _watchKey = -1;        // the reaper's name for the watch of the running child

    mutable std::once_flag _userOnce;
    mutable std::optional<UserEntry> _user;
};

}  // namespace drelm
