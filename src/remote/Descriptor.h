#pragma once
// Small descriptor helpers of the remote task.

#include <unistd.h>
#include <utility>

namespace drelm::remote {

// Closes `fd` if it is open and marks it closed (-1).
inline void closeDescriptor(int& fd) noexcept
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

// Owns one descriptor for a scope.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept
        : _fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { closeDescriptor(_fd); }
    int get() const noexcept { return _fd; }

private:
    int _fd;
};

} // namespace drelm::remote
