#pragma once
// Holds a foundation mutex locked for the length of a scope, also when an
// exception leaves it.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Mutex.h"

namespace drelm {

class DRELM_EXPORT CMonitor {
public:
    // Locks `mutex`. The reference must not be null and must outlive the monitor;
    // the monitor keeps its address, not a count.
    explicit CMonitor(const nimcore::CSharedObjectRef<nimcore::CMutex>& mutex);
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;
    ~CMonitor() noexcept;

private:
    const nimcore::CSharedObjectRef<nimcore::CMutex>* _mutex;
};

}  // namespace drelm
