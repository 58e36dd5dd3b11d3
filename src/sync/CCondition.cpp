/*
 * Keeps a flag as the value of a conditional mutex: wait() blocks until it is kSignalled, while
 * notify() and suspend() change it under the lock.
 */
#include "drelm/CCondition.h"

#include "drelm/CMonitor.h"

namespace drelm {
namespace {

constexpr int kNotSignalled = 0;
constexpr int kSignalled = 1;

nimcore::CConditionalMutex& conditional(const nimcore::CSharedObjectRef<nimcore::CMutex>& mutex)
{
    return dynamic_cast<nimcore::CConditionalMutex&>(*mutex);
}

}  // namespace

CCondition::CCondition(bool signalled)
    : _mutex(new nimcore::CConditionalMutex(signalled ? kSignalled : kNotSignalled, true))
{
}

void CCondition::wait()
{
    conditional(_mutex).lockWhenValueSet(kSignalled);
    // Leaves the value as it is, so one notify() lets later waiters through too, until suspend().
    _mutex->unlock();
}

void CCondition::notify()
{
    // Cast before locking: a bad_cast thrown afterwards would leave the mutex locked.
    auto& mutex = conditional(_mutex);
    _mutex->lock();
    mutex.unlockAndSetValue(kSignalled);
}

void CCondition::suspend()
{
    auto& mutex = conditional(_mutex);
    _mutex->lock();
    mutex.unlockAndSetValue(kNotSignalled);
}

CCondition::operator bool() const
{
    CMonitor monitor(_mutex);
    return conditional(_mutex).getConditionalValue() != kNotSignalled;
}

}  // namespace drelm
