#pragma once
// Owns one file descriptor and closes it at scope end (the library's RAII for descriptors).

#include <unistd.h>
#include <utility>

#include "drelm/nimcore/Export.h"

namespace nimcore {

class DRELM_EXPORT UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(std::exchange(other._fd, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return _fd; }
    explicit operator bool() const noexcept { return _fd >= 0; }
    // Hands the descriptor to a new owner (a directory stream, say).
    int release() noexcept { return std::exchange(_fd, -1); }
    void reset(int fd = -1) noexcept
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

private:
    int _fd = -1;
};

}  // namespace nimcore
