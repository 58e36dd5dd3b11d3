#include "Reaper.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>

#include "drelm/drelmcore/ConsoleLog.h"
#include "drelm/drelmcore/Task.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace drelm {

std::optional<int> reapChild(pid_t pid, bool wait) noexcept
{
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return std::nullopt;
    if (result < 0)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int openPidfd(pid_t pid) noexcept
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

CReaper& CReaper::instance()
{
    static CReaper* reaper = new CReaper;
    return *reaper;
}

int CReaper::start() noexcept
{
    std::lock_guard lock(_mutex);
    if (_started)
        return 0;

    // Find out now rather than after a fork whether this kernel has pidfds.
    UniqueFd probe(openPidfd(::getpid()));
    if (!probe) {
        int error = errno;
        std::string line = std::string("CTask: can't watch child processes, pidfd_open failed, err = ") + std::strerror(error);
        if (error == ENOSYS)
            line += " (Linux 5.3 or later is needed)";
        CFUtil::LogToConsole(line.c_str());
        return error;
    }
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll)
        return errno;
    _epoll = std::move(epoll);

    // The thread takes no signals: they stay with the host program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int error = 0;
    try {
        std::thread thread([this] { run(); });
        _thread = thread.get_id();
        thread.detach();
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error) {
        _epoll.reset();
        return error;
    }
    _started = true;
    return 0;
}

int CReaper::watch(pid_t pid, UniqueFd pidfd, CTask* task) noexcept
{
    std::lock_guard lock(_mutex);
    int fd = pidfd.get();
    try {
        _watches.insert_or_assign(pid, Watch{std::move(pidfd), task});
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<uint64_t>(pid);
    if (::epoll_ctl(_epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        int error = errno;
        _watches.erase(pid);
        return error;
    }
    return 0;
}

void CReaper::forget(CTask* task, pid_t pid) noexcept
{
    std::unique_lock lock(_mutex);
    if (auto it = _watches.find(pid); it != _watches.end() && it->second.task == task)
        it->second.task = nullptr;
    if (_reporting != task)
        return;
    if (std::this_thread::get_id() == _thread)
        _reporting = nullptr;  // so that nothing touches the task after its on_exit()
    else
        _reported.wait(lock, [&] { return _reporting != task; });
}

void CReaper::run() noexcept
{
    std::array<epoll_event, 16> events;
    for (;;) {
        int count = ::epoll_wait(_epoll.get(), events.data(), static_cast<int>(events.size()), -1);
        if (count < 0) {
            if (errno != EINTR) {
                CFUtil::LogToConsole((std::string("CTask: epoll_wait failed, err = ") + std::strerror(errno)).c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        for (int i = 0; i < count; ++i)
            childReady(static_cast<pid_t>(events[i].data.u64));
    }
}

void CReaper::childReady(pid_t pid) noexcept
{
    std::unique_lock lock(_mutex);
    auto it = _watches.find(pid);
    if (it == _watches.end())
        return;
    std::optional<int> status = reapChild(pid, false);
    if (!status)
        return;
    ::epoll_ctl(_epoll.get(), EPOLL_CTL_DEL, it->second.pidfd.get(), nullptr);
    CTask* task = it->second.task;
    _watches.erase(it);
    if (!task)
        return;

    _reporting = task;
    lock.unlock();
    task->reportExit(*status);
    lock.lock();
    if (_reporting == task)
        task->markIdle();
    _reporting = nullptr;
    lock.unlock();
    _reported.notify_all();
}

}  // namespace drelm
