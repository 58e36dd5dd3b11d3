#pragma once
// Mutexes as shared objects. CConditionalMutex adds an integer that threads can
// wait for: setting it wakes the waiters.

#include <condition_variable>
#include <mutex>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"

namespace nimcore {

class DRELM_EXPORT CMutex : public CSharedObject {
public:
    CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    ~CMutex() override;

    // Takes the mutex if it is free; true when it did.
    virtual bool tryLock();
    virtual void lock();
    virtual void unlock();

protected:
    std::mutex& nativeMutex() noexcept { return _mutex; }

private:
    std::mutex _mutex;
};

class DRELM_EXPORT CConditionalMutex : public CMutex {
public:
    // `wakeAll`: true, every change of the value wakes every waiter; false, one
    // waiter only, which suits waiters that all wait for the same value (with
    // different values a woken waiter that does not match would leave the one
    // that does asleep).
    CConditionalMutex(int value, bool wakeAll);
    ~CConditionalMutex() override;

    // Returns holding the mutex once the value equals `value`.
    void lockWhenValueSet(int value);
    // With the mutex held: stores `value`, wakes the waiters and releases the mutex.
    void unlockAndSetValue(int value);
    // With the mutex held: the value.
    int getConditionalValue() const noexcept { return _value; }

private:
    std::condition_variable _changed;
    int _value;
    const bool _wakeAll;
};

}  // namespace nimcore
