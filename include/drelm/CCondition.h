#pragma once
// A level-triggered flag that threads can wait for: once signalled it stays
// signalled, for every waiter, until suspend().

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Mutex.h"

namespace drelm {

class DRELM_EXPORT CCondition {
public:
    explicit CCondition(bool signalled);
    // A copy would share the state with the original: not offered.
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    // Blocks until the condition is signalled; leaves it signalled.
    void wait();
    // Signals the condition and wakes every waiter.
    void notify();
    // Makes the condition not signalled; waiters keep waiting for the next notify().
    void suspend();
    // Whether the condition is signalled: a snapshot that another thread may change at once.
    explicit operator bool() const;

private:
    nimcore::CSharedObjectRef<nimcore::CMutex> _mutex;  // a CConditionalMutex: 0 not signalled, 1 signalled
};

}  // namespace drelm
