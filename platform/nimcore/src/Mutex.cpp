#include "drelm/nimcore/Mutex.h"

namespace nimcore {

CMutex::CMutex() = default;

CMutex::~CMutex() = default;

bool CMutex::tryLock()
{
    return _mutex.try_lock();
}

void CMutex::lock()
{
    _mutex.lock();
}

void CMutex::unlock()
{
    _mutex.unlock();
}

CConditionalMutex::CConditionalMutex(int value, bool wakeAll) : _value(value), _wakeAll(wakeAll) {}

CConditionalMutex::~CConditionalMutex() = default;

void CConditionalMutex::lockWhenValueSet(int value)
{
    std::unique_lock lock(nativeMutex());
    _changed.wait(lock, [&] { return _value == value; });
    lock.release();
}

void CConditionalMutex::unlockAndSetValue(int value)
{
    std::unique_lock lock(nativeMutex(), std::adopt_lock);
    _value = value;
    // Wake before releasing: once the mutex is free a waiter may return and drop
    // the last reference to this object, and then the condition variable is gone.
    if (_wakeAll)
        _changed.notify_all();
    else
        _changed.notify_one();
}

}  // namespace nimcore
