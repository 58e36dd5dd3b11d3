#pragma once

#include <filesystem>
#include <iterator>

namespace files_test {

// The descriptors open in this process, the one that lists them included.
inline int openDescriptors()
{
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<int>(std::distance(begin(fds), end(fds)));
}

}  // namespace files_test
