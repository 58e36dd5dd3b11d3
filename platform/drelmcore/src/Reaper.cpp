#include "Reaper.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>

#include "drelm/drelmcore/ConsoleLog.h"
#include "drelm/drelmcore/Task.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace drelm {
namespace {

void logFailure(const char* what, int error)
{
    std::string line = std::string("CTask: can't watch child processes, ") + what + " failed, err = " + std::strerror(error);
    if (error == ENOSYS || error == EINVAL)
        line += " (Linux 5.4 or later is needed)";
    CFUtil::LogToConsole(line.c_str());
}

// Whether this kernel has pidfds that waitid() takes: found out before the first
// child rather than after it.
int checkPidfds() noexcept
{
    UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    if (!self) {
        const int error = errno;
        logFailure("pidfd_open", error);
        return error;
    }
    // We are not our own child: ECHILD where P_PIDFD is known, EINVAL where it isn't.
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(self.get()), &info, WEXITED | WNOHANG | __WALL) != 0 && errno != ECHILD) {
        const int error = errno;
        logFailure("waitid(P_PIDFD)", error);
        return error == EINVAL ? ENOSYS : error;
    }
    return 0;
}

// What a pidfd keeps of its process once that has been reaped, by whoever reaped it
// (Linux 6.15 and later): the first fields of the kernel's struct pidfd_info.
struct PidfdInfo {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t ids[11];  // pid, tgid, ppid and the credentials
    int32_t exitCode;  // a wait status
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr uint64_t kPidfdInfoExit = 1u << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

int statusOf(int waitStatus)
{
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

std::optional<int> statusKeptByPidfd(int pidfd) noexcept
{
    // Kept as whoever reaped the child releases it, moments after taking it: until
    // then the answer is the process without the status, or ESRCH. A kernel without
    // the request refuses it at once; one that keeps no status answers ESRCH for good,
    // which is given up after a tenth of a second.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        PidfdInfo info{};
        info.mask = kPidfdInfoExit;
        const int result = ::ioctl(pidfd, kPidfdGetInfo, &info);
        if (result == 0 && (info.mask & kPidfdInfoExit))
            return statusOf(info.exitCode);
        if (result != 0 && errno != ESRCH)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> reapChild(int pidfd, bool wait) noexcept
{
    siginfo_t info{};
    int result;
    do
        result = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | __WALL | (wait ? 0 : WNOHANG));
    while (result < 0 && errno == EINTR);
    // Reaped by someone else: the host program's waitpid(-1), or the kernel for a host that ignores SIGCHLD.
    if (result < 0)
        return statusKeptByPidfd(pidfd).value_or(-1);
    if (info.si_pid == 0)
        return std::nullopt;
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

CReaper::CReaper() : _state(new State)
{
    ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

CReaper& CReaper::instance()
{
    static CReaper* reaper = new CReaper;
    return *reaper;
}

int CReaper::start() noexcept
{
    State& state = *_state;
    std::lock_guard lock(state.mutex);
    if (state.started)
        return 0;
    if (int error = checkPidfds())
        return error;
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll)
        return errno;
    state.epoll = std::move(epoll);

    // The thread takes no signals: they stay with the host program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int error = 0;
    try {
        std::thread([&state] { run(state); }).detach();
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error) {
        state.epoll.reset();
        return error;
    }
    state.started = true;
    return 0;
}

int CReaper::watch(UniqueFd& pidfd, CTask* task) noexcept
{
    State& state = *_state;
    std::lock_guard lock(state.mutex);
    const int key = pidfd.get();
    Watch* watch;
    try {
        watch = &state.watches.try_emplace(key, Watch{UniqueFd(), task, ++state.serial, false, false, {}})
                     .first->second;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    // Edge-triggered: a child that ended but can't be reaped yet (a tracer holds it)
    // is reported again when that changes, and isn't polled meanwhile.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = key;
    if (::epoll_ctl(state.epoll.get(), EPOLL_CTL_ADD, key, &event) != 0) {
        const int error = errno;
        state.watches.erase(key);
        return error;
    }
    watch->pidfd = std::move(pidfd);
    return 0;
}

void CReaper::forget(CTask* task, int key) noexcept
{
    State& state = *_state;
    std::unique_lock lock(state.mutex);
    Watch* watch = watchOf(state, task, key);
    if (!watch)
        return;
    watch->task = nullptr;  // so that nothing touches the task after its on_exit()
    if (watch->reporting && watch->reporter != std::this_thread::get_id())
        waitUntilGone(state, lock, watch->serial, key);
}

void CReaper::waitFor(CTask* task, int key) noexcept
{
    State& state = *_state;
    std::unique_lock lock(state.mutex);
    Watch* watch = nullptr;
    // Either the reaper thread's reaping ends in a report, or the child is this thread's to wait for.
    state.reported.wait(lock, [&] {
        watch = watchOf(state, task, key);
        return !watch || !watch->reaping;
    });
    if (!watch)
        return;
    if (watch->reporting) {
        waitUntilGone(state, lock, watch->serial, key);
        return;
    }
    // Taken off the reaper thread's hands: the end wakes this thread alone.
    claim(state, *watch);
    lock.unlock();
    const int status = reapChild(key, true).value_or(-1);
    lock.lock();
    report(state, lock, *watch, status);
}

CReaper::Watch* CReaper::watchOf(State& state, CTask* task, int key) noexcept
{
    const auto it = state.watches.find(key);
    return it != state.watches.end() && it->second.task == task ? &it->second : nullptr;
}

void CReaper::run(State& state) noexcept
{
    std::array<epoll_event, 16> events;
    for (;;) {
        int count = ::epoll_wait(state.epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (count < 0) {
            if (errno != EINTR) {
                CFUtil::LogToConsole((std::string("CTask: epoll_wait failed, err = ") + std::strerror(errno)).c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        for (int i = 0; i < count; ++i)
            childReady(state, events[i].data.fd);
    }
}

void CReaper::childReady(State& state, int key) noexcept
{
    std::unique_lock lock(state.mutex);
    // Gone or taken by a waiting thread since the event was queued.
    const auto it = state.watches.find(key);
    if (it == state.watches.end() || it->second.reporting)
        return;
    // Without the lock: the status of a child the host program reaped first may take a
    // while to come, and launches, forks and other tasks' waits must not wait for it.
    // Only a report removes the watch, and none comes while it is being reaped.
    Watch& watch = it->second;
    watch.reaping = true;
    lock.unlock();
    const std::optional<int> status = reapChild(key, false);
    lock.lock();
    watch.reaping = false;
    if (!status) {
        lock.unlock();
        state.reported.notify_all();
        return;
    }
    claim(state, watch);
    report(state, lock, watch, *status);
}

void CReaper::claim(State& state, Watch& watch) noexcept
{
    ::epoll_ctl(state.epoll.get(), EPOLL_CTL_DEL, watch.pidfd.get(), nullptr);
    watch.reporting = true;
    watch.reporter = std::this_thread::get_id();
}

void CReaper::report(State& state, std::unique_lock<std::mutex>& lock, Watch& watch, int status) noexcept
{
    // The watch stays while on_exit() runs (its key with it), so that forget() can wait for the report.
    if (CTask* task = watch.task) {
        lock.unlock();
        task->reportExit(status);
        lock.lock();
        if (watch.task)
            task->markIdle();
    }
    state.watches.erase(watch.pidfd.get());
    lock.unlock();
    state.reported.notify_all();
}

void CReaper::waitUntilGone(State& state, std::unique_lock<std::mutex>& lock, uint64_t serial, int key) noexcept
{
    state.reported.wait(lock, [&] {
        const auto it = state.watches.find(key);
        return it == state.watches.end() || it->second.serial != serial;
    });
}

// The state is consistent across a fork: no thread is inside it.
void CReaper::beforeFork() noexcept
{
    instance()._state->mutex.lock();
}

void CReaper::afterForkInParent() noexcept
{
    instance()._state->mutex.unlock();
}

// The copied watches are the parent's children, which this process can't reap, and
// its epoll set is the parent's too: what this process did with it would change
// the parent's. The copy is closed and left (its mutex and condition may be held
// by threads that exist only in the parent, so it can't be destroyed).
void CReaper::afterForkInChild() noexcept
{
    State* copied = instance()._state;
    copied->epoll.reset();
    for (auto& [key, watch] : copied->watches)
        watch.pidfd.reset();
    instance()._state = new State;
}

}  // namespace drelm
