#pragma once
// The remote task's descriptor fields (a scope's own descriptor is a nimcore::UniqueFd),
// and writes to its terminal, whose end of ours never blocks.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace drelm::remote {

// Closes `fd` if it is open and marks it closed (-1).
inline void closeDescriptor(int& fd) noexcept
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

// What is left until `deadline` as a poll timeout: whole milliseconds rounded up,
// 0 once it has passed, at most a minute (a caller past that polls again).
inline int pollTimeout(std::chrono::steady_clock::time_point deadline) noexcept
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

// Writes all `size` bytes to the non-blocking `fd`, waiting for room until one of
// `stops` becomes readable (-1: none) or `deadline` passes (none: no limit). False
// with errno set when a write fails, ECANCELED when a stop ended the wait,
// ETIMEDOUT when the deadline did.
inline bool writeFully(int fd, const void* bytes, size_t size, std::array<int, 2> stops,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) noexcept
{
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t count = ::write(fd, from, size);
        if (count > 0) {
            from += count;
            size -= static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || errno != EAGAIN)
            return false;
        const int wait = deadline ? pollTimeout(*deadline) : -1;
        if (wait == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd ready[3] = { { fd, POLLOUT, 0 }, { stops[0], POLLIN, 0 }, { stops[1], POLLIN, 0 } };
        if (::poll(ready, 3, wait) < 0 && errno != EINTR)
            return false;
        if (ready[1].revents || ready[2].revents) {
            errno = ECANCELED;
            return false;
        }
    }
    return true;
}

} // namespace drelm::remote
