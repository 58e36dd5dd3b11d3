#pragma once
// Bounded waiting for the concurrency tests: the machine may be slow and loaded,
// so nothing here assumes a speed beyond generous limits.

#include <chrono>
#include <thread>

#include "drelm/nimcore/Mutex.h"

namespace testing_support {

using namespace std::chrono_literals;

// Long enough for any loaded machine; only a fault makes a test wait this long.
inline constexpr auto kPatience = 20s;

// Polls `done` until it is true or `limit` has passed; true when it became true.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Gives a thread that should stay blocked time to (wrongly) get through. A pass
// proves little on a slow machine, but a fault shows up on most runs.
inline void settle()
{
    std::this_thread::sleep_for(100ms);
}

// Another thread's view of a mutex: whether it could take it.
inline bool freeForAnotherThread(const nimcore::CSharedObjectRef<nimcore::CMutex>& mutex)
{
    bool taken = false;
    std::thread([&] {
        taken = mutex->tryLock();
        if (taken)
            mutex->unlock();
    }).join();
    return taken;
}

}  // namespace testing_support
