#pragma once
// Keeps foundation threads alive until they have stopped running, then lets
// them go. A watcher thread of the monitor's own sweeps the threads while
// monitoring is on and there is something to supervise; otherwise it sleeps on
// a condition and uses no processor time.
//
// Lock order: _threadsMutex, then _pendingMutex, then the condition's own mutex.

#include <cstdint>
#include <list>

#include "drelm/nimcore/Export.h"
#include "drelm/CCondition.h"
#include "drelm/nimcore/Mutex.h"
#include "drelm/nimcore/SharedObject.h"
#include "drelm/nimcore/Thread.h"

namespace drelm {

class DRELM_EXPORT CThreadMonitor : public nimcore::CSharedObject {
public:
    class CWatcherThread : public nimcore::CPThread {
    public:
        explicit CWatcherThread(CThreadMonitor& monitor);
        // Returns once the watcher's thread has ended.
        ~CWatcherThread() override;

    protected:
        // Waits until there is something to sweep, then sweeps once; never throws.
        void runOnce() override;

    private:
        CThreadMonitor& _monitor;  // the monitor outlives its watcher
    };

    // Starts the watcher, which sweeps every `interval` seconds while active.
    explicit CThreadMonitor(const double& interval);
    // Stops the watcher and waits for its thread to end before anything it uses goes.
    ~CThreadMonitor() override;

    // Supervises `thread` (not null) from the next sweep on; the same thread may be added twice.
    void add(const nimcore::CThreadRef& thread);
    // Drops one entry for `thread`, a pending one first; nothing when there is none.
    void remove(const nimcore::CThreadRef& thread);
    // Entries supervised and pending.
    int32_t count() const;
    // One sweep: releases the threads that have stopped, then takes over the pending ones.
    void purge();
    void startMonitoring();
    void stopMonitoring();
    // Whether the watcher is released to sweep: false also while monitoring is
    // on but nothing is left to supervise.
    bool monitoring() const;

private:
    bool _monitoring;
    CCondition _condition;  // signalled while the watcher is to sweep
    nimcore::CSharedObjectRef<nimcore::CMutex> _pendingMutex;
    std::list<nimcore::CThreadRef> _pendingThreads;
    nimcore::CSharedObjectRef<nimcore::CMutex> _threadsMutex;  // also guards _monitoring
    std::list<nimcore::CThreadRef> _threads;
    // Declared last so that it goes first: its thread ends before the lists and mutexes it uses.
    nimcore::CThreadRef _watcher;
};

using CThreadMonitorRef = nimcore::CSharedObjectRef<CThreadMonitor>;

}  // namespace drelm
