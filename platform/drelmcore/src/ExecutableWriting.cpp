#include "drelm/drelmcore/ExecutableWriting.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ChildStartGate.h"

namespace drelm {
namespace {

// Two futex words, each changed only through atomic_ref: open writers, and children
// between the start of their clone and their first instruction.
alignas(64) uint32_t writers = 0;
alignas(64) uint32_t starting = 0;
// The writers alive on this thread: a start here would wait for itself.
thread_local uint32_t heldHere = 0;

std::atomic_ref<uint32_t> count(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word);
}

// Sleeps while `word` is non-zero; wakeAll() comes when it turns zero.
void waitForZero(uint32_t& word) noexcept
{
    for (uint32_t seen; (seen = count(word).load()) != 0;)
        ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wakeAll(uint32_t& word) noexcept
{
    ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Never below zero, so that an unbalanced release can't close the gate for good.
// True when it turned the word zero.
bool decrement(uint32_t& word) noexcept
{
    uint32_t seen = count(word).load();
    while (seen != 0 && !count(word).compare_exchange_weak(seen, seen - 1)) {
    }
    return seen == 1;
}

// A process forked from ours has only the forking thread, with the writers it holds;
// none of the other threads that were writing or starting.
void resetAfterFork() noexcept
{
    count(writers).store(heldHere);
    count(starting).store(0);
}

[[maybe_unused]] const int registered = ::pthread_atfork(nullptr, nullptr, resetAfterFork);

}  // namespace

// Both sides raise their own count before they look at the other's (sequentially
// consistent), so that at least one of two that meet sees the other.
CExecutableWriting::CExecutableWriting() noexcept
{
    ++heldHere;
    count(writers).fetch_add(1);
    waitForZero(starting);
}

CExecutableWriting::~CExecutableWriting()
{
    if (heldHere != 0)
        --heldHere;
    if (decrement(writers))
        wakeAll(writers);
}

int enterChildStart() noexcept
{
    if (heldHere != 0)
        return EDEADLK;
    for (;;) {
        count(starting).fetch_add(1);
        if (count(writers).load() == 0)
            return 0;
        leaveChildStart();
        waitForZero(writers);
    }
}

void leaveChildStart() noexcept
{
    if (decrement(starting) && count(writers).load() != 0)
        wakeAll(starting);
}

}  // namespace drelm
