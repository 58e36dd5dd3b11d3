#include "drelm/CThreadMonitor.h"

#include <algorithm>

#include "drelm/CMonitor.h"

namespace drelm {
namespace {

// Drops the first entry that holds `thread`; true when there was one.
bool removeFirst(std::list<nimcore::CThreadRef>& threads, const nimcore::CThreadRef& thread)
{
    const auto at = std::ranges::find_if(threads, [&](const auto& entry) { return entry.get() == thread.get(); });
    if (at == threads.end())
        return false;
    threads.erase(at);
    return true;
}

}  // namespace

CThreadMonitor::CWatcherThread::CWatcherThread(CThreadMonitor& monitor) : _monitor(monitor) {}

CThreadMonitor::CWatcherThread::~CWatcherThread()
{
    try {
        sleepUntilThreadExits(true, 10);
    } catch (...) {
        // A destructor lets nothing out; the base's destructor joins the thread anyway.
    }
}

void CThreadMonitor::CWatcherThread::runOnce()
{
    try {
        _monitor._condition.wait();
        if (isThreadExiting())
            return;
        _monitor.purge();
    } catch (...) {
        // An exception would end the loop and leave the threads unsupervised; the next turn tries again.
    }
}

CThreadMonitor::CThreadMonitor(const double& interval)
    : _monitoring(false)
    , _condition(false)
    , _pendingMutex(new nimcore::CMutex)
    , _threadsMutex(new nimcore::CMutex)
    , _watcher(new CWatcherThread(*this))
{
    _watcher->run(interval);
}

CThreadMonitor::~CThreadMonitor()
{
    try {
        stopMonitoring();
        _watcher.dynamicCast<CWatcherThread>()->exit();
        // Wakes a watcher blocked in wait(): it sees that it is exiting and returns without sweeping.
        _condition.notify();
    } catch (...) {
    }
    _watcher = nullptr;
}

void CThreadMonitor::add(const nimcore::CThreadRef& thread)
{
    CMonitor threadsLock(_threadsMutex);
    CMonitor pendingLock(_pendingMutex);
    _pendingThreads.push_back(thread);
    if (_monitoring)
        _condition.notify();
}

void CThreadMonitor::remove(const nimcore::CThreadRef& thread)
{
    {
        CMonitor pendingLock(_pendingMutex);
        if (removeFirst(_pendingThreads, thread))
            return;
    }
    CMonitor threadsLock(_threadsMutex);
    removeFirst(_threads, thread);
}

int32_t CThreadMonitor::count() const
{
    CMonitor threadsLock(_threadsMutex);
    CMonitor pendingLock(_pendingMutex);
    return static_cast<int32_t>(_threads.size() + _pendingThreads.size());
}

void CThreadMonitor::purge()
{
    CMonitor threadsLock(_threadsMutex);
    std::erase_if(_threads, [](const nimcore::CThreadRef& thread) { return !thread->isThreadRunning(); });
    CMonitor pendingLock(_pendingMutex);
    _threads.splice(_threads.end(), _pendingThreads);
    // Under both locks, so that an add() either lands before this and is taken over, or notifies again.
    if (_threads.empty())
        _condition.suspend();
}

void CThreadMonitor::startMonitoring()
{
    CMonitor threadsLock(_threadsMutex);
    CMonitor pendingLock(_pendingMutex);
    if (_monitoring)
        return;
    _monitoring = true;
    if (!_threads.empty() || !_pendingThreads.empty())
        _condition.notify();
}

void CThreadMonitor::stopMonitoring()
{
    CMonitor threadsLock(_threadsMutex);
    if (!_monitoring)
        return;
    _monitoring = false;
    _condition.suspend();
}

bool CThreadMonitor::monitoring() const
{
    return static_cast<bool>(_condition);
}

}  // namespace drelm
