#pragma once
// Counts of what this process holds, read from /proc/self.

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>

#include "support/Eventually.h"

namespace testing_support {

inline std::size_t entryCount(const std::filesystem::path& directory)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

// The descriptor that lists them is counted too; it is the same in every count taken alike.
inline std::size_t openDescriptorCount()
{
    return entryCount("/proc/self/fd");
}

// As openDescriptorCount(), with the numbers, to show which one was left open.
inline std::set<int> openDescriptorSet()
{
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

inline std::size_t threadCount()
{
    return entryCount("/proc/self/task");
}

// Whether this process gets back to `count` threads. A joined thread can still be
// listed for a moment: the kernel wakes the joiner before it drops the thread.
inline bool threadCountReturnsTo(std::size_t count)
{
    return eventually([&] { return threadCount() == count; });
}

}  // namespace testing_support
