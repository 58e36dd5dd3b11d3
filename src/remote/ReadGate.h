#pragma once
// The lock that read() takes for every line: one atomic operation each way and no
// call while it is free; a thread that finds it taken sleeps on its word.

#include <atomic>
#include <cstdint>

namespace drelm::remote {

class ReadGate {
public:
    // The gate's word lives in the task, which has no use for this class in its header.
    explicit ReadGate(std::atomic<uint32_t>& state) noexcept
        : _state(state)
    {
    }

    void lock() noexcept
    {
        uint32_t seen = kFree;
        if (_state.compare_exchange_strong(seen, kHeld, std::memory_order_acquire))
            return;
        if (seen != kContended)
            seen = _state.exchange(kContended, std::memory_order_acquire);
        while (seen != kFree) {
            _state.wait(kContended, std::memory_order_relaxed);
            seen = _state.exchange(kContended, std::memory_order_acquire);
        }
    }

    void unlock() noexcept
    {
        if (_state.exchange(kFree, std::memory_order_release) == kContended)
            _state.notify_one();
    }

private:
    static constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2; // held, and a thread waits or may
    std::atomic<uint32_t>& _state;
};

} // namespace drelm::remote
