#include "drelm/nimcore/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <string>
#include <system_error>

#include "drelm/nimcore/Exception.h"

namespace nimcore {

using Clock = std::chrono::steady_clock;

// Shared by the object and its running loop, so that either may go first.
struct CThread::CState {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;  // run() has finished starting the thread
    bool exiting = false;
    Clock::duration interval{};
    std::thread::id thread;  // the loop's thread while it runs
    std::exception_ptr error;
};

namespace {

// Longer pauses are as good as forever, and this keeps now() + interval in range.
constexpr double kLongestInterval = 1e9;

std::string errorText(int error)
{
    return std::system_category().message(error);
}

// The thread's scheduling policy and parameters; false when it has already ended.
bool readSchedule(pthread_t thread, int& policy, sched_param& param)
{
    const int error = pthread_getschedparam(thread, &policy, &param);
    if (error == ESRCH)
        return false;
    if (error != 0)
        throwSystem(kSystemCallExceptionType, error, "pthread_getschedparam failed: %s", errorText(error));
    return true;
}

}  // namespace

CThread::CThread() : _state(std::make_shared<CState>()) {}

CThread::~CThread() = default;

void CThread::run(double interval)
{
    if (!std::isfinite(interval) || interval < 0)
        throwParam("thread interval %g s: expected a finite number of seconds >= 0", interval);
    const auto pause = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::min(interval, kLongestInterval)));
    {
        std::lock_guard lock(_state->mutex);
        if (_state->running)
            throwParam("thread is already running");
        _state->running = true;
        _state->released = false;
        _state->exiting = false;
        _state->interval = pause;
        _state->error = nullptr;
    }
    try {
        createThread();
    } catch (...) {
        std::lock_guard lock(_state->mutex);
        _state->running = false;
        _state->changed.notify_all();
        throw;
    }
    // The last touch of the object: once released, the loop may drop it at once.
    std::lock_guard lock(_state->mutex);
    _state->released = true;
    _state->changed.notify_all();
}

void CThread::exit() noexcept
{
    std::lock_guard lock(_state->mutex);
    _state->exiting = true;
    _state->changed.notify_all();
}

bool CThread::isThreadRunning() const
{
    std::lock_guard lock(_state->mutex);
    return _state->running;
}

bool CThread::isThreadExiting() const
{
    std::lock_guard lock(_state->mutex);
    return _state->exiting;
}

void CThread::sleepUntilThreadExits(bool exitFirst, int pollMilliseconds)
{
    if (pollMilliseconds <= 0)
        throwParam("poll interval %d ms: expected a number of milliseconds > 0", pollMilliseconds);
    if (exitFirst)
        exit();
    std::unique_lock lock(_state->mutex);
    if (_state->thread == std::this_thread::get_id())
        return;
    while (_state->running)
        _state->changed.wait_for(lock, std::chrono::milliseconds(pollMilliseconds));
}

std::exception_ptr CThread::getException() const
{
    std::lock_guard lock(_state->mutex);
    return _state->error;
}

std::function<void()> CThread::threadBody()
{
    return [state = _state, self = this] { loop(state, self); };
}

// Touches `self` only to call runOnce(): after that the object may be gone,
// released on this very thread, and then `exiting` is already set.
void CThread::loop(const std::shared_ptr<CState>& state, CThread* self)
{
    std::unique_lock lock(state->mutex);
    state->thread = std::this_thread::get_id();
    state->changed.wait(lock, [&] { return state->released || state->exiting; });
    while (!state->exiting) {
        lock.unlock();
        try {
            self->runOnce();
        } catch (...) {
            lock.lock();
            state->error = std::current_exception();
            break;
        }
        lock.lock();
        state->changed.wait_until(lock, Clock::now() + state->interval, [&] { return state->exiting; });
    }
    state->thread = {};
    state->running = false;
    state->changed.notify_all();
}

CPThread::CPThread() = default;

CPThread::~CPThread()
{
    exit();
    if (!_thread.joinable())
        return;
    // A thread cannot join itself; its loop ends on its own, holding no part of this object.
    if (_thread.get_id() == std::this_thread::get_id())
        _thread.detach();
    else
        _thread.join();
}

void CPThread::createThread()
{
    std::lock_guard lock(_threadMutex);
    // The previous loop has ended (run() checked); only its thread may be finishing.
    if (_thread.joinable())
        _thread.join();
    try {
        _thread = std::thread(threadBody());
    } catch (const std::system_error& e) {
        throwSystem(kSystemCallExceptionType, e.code().value(), "couldn't create thread: %s", e.what());
    }
    if (!_priority)
        return;
    try {
        applyPriority(*_priority);
    } catch (...) {
        // run() has not released the loop yet, so runOnce() never runs.
        exit();
        _thread.join();
        throw;
    }
}

int CPThread::getPriority() const
{
    std::lock_guard lock(_threadMutex);
    int policy = 0;
    sched_param param{};
    if (_thread.joinable() && readSchedule(_thread.native_handle(), policy, param))
        return param.sched_priority;
    return _priority.value_or(0);
}

void CPThread::setPriority(int priority)
{
    std::lock_guard lock(_threadMutex);
    if (_thread.joinable())
        applyPriority(priority);
    _priority = priority;
}

void CPThread::applyPriority(int priority)
{
    int policy = 0;
    sched_param param{};
    if (!readSchedule(_thread.native_handle(), policy, param))
        return;
    const int lowest = sched_get_priority_min(policy);
    const int highest = sched_get_priority_max(policy);
    if (priority < lowest || priority > highest)
        throwParam("thread priority %d: expected %d..%d for the thread's scheduling policy", priority, lowest,
                   highest);
    param.sched_priority = priority;
    const int error = pthread_setschedparam(_thread.native_handle(), policy, &param);
    if (error != 0 && error != ESRCH)
        throwSystem(kSystemCallExceptionType, error, "pthread_setschedparam(priority %d) failed: %s", priority,
                    errorText(error));
}

}  // namespace nimcore
