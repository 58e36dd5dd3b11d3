#include "drelm/CMonitor.h"

namespace drelm {

CMonitor::CMonitor(const nimcore::CSharedObjectRef<nimcore::CMutex>& mutex) : _mutex(&mutex)
{
    mutex->lock();
}

CMonitor::~CMonitor() noexcept
{
    try {
        (*_mutex)->unlock();
    } catch (...) {
        // Only an owner that nulled its reference meanwhile gets here, and that was reported.
    }
}

}  // namespace drelm
