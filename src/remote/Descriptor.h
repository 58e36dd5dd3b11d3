#pragma once
// Closing the remote task's descriptor fields (a scope's own descriptor is a nimcore::UniqueFd).

#include <unistd.h>
#include <utility>

namespace drelm::remote {

// Closes `fd` if it is open and marks it closed (-1).
inline void closeDescriptor(int& fd) noexcept
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

} // namespace drelm::remote
