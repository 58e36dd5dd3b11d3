/*
 * Opens a walk's directories as descriptors and tells them apart by device and inode.
 * openBeneath() reaches a directory from the root in one call; a flag shared by the whole process
 * turns that off once the call itself is refused, leaving callers to step down with openBelow().
 * Failures either throw with the directory's path or come back as an empty descriptor.
 */
#include "DirectoryStream.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "drelm/nimcore/Exception.h"

namespace drelm::files {

void throwFailure(const char* format, const CURLRef& directory, int error)
{
    const nimcore::CStringRef path = directory->getFileSystemPath(0);
    nimcore::throwParam(format, path->getUTF8Ptr(), std::strerror(error));
}

nimcore::UniqueFd openRoot(const CURLRef& directory)
{
    const nimcore::CStringRef path = directory->getFileSystemPath(0);
    if (!path)
        nimcore::throwParam("opendir(%s) failed: %s", directory->getStringWithoutPassword()->getCharPtr(),
                            "not a local file URL");
    nimcore::UniqueFd fd(open(path->getUTF8Ptr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        nimcore::throwParam("opendir(%s) failed: %s", path->getUTF8Ptr(), std::strerror(errno));
    return fd;
}

nimcore::UniqueFd duplicateDirectory(int fd, const CURLRef& directory)
{
    // The copy shares its read position with `fd`, so listing through one moves the other.
    nimcore::UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy)
        throwFailure("opendir(%s) failed: %s", directory, errno);
    return copy;
}

nimcore::UniqueFd openBelow(int parent, const char* name) noexcept
{
    return nimcore::UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

namespace {

// Cleared once the kernel (or a filter in front of it) refuses openat2 itself.
std::atomic<bool> beneathAvailable{true};

}  // namespace

bool canOpenBeneath() noexcept
{
    // Relaxed order is enough: the flag guards no other data, and a stale true costs one more
    // refused call.
    return beneathAvailable.load(std::memory_order_relaxed);
}

nimcore::UniqueFd openBeneath(int root, const std::string& relative) noexcept
{
    // PATH_MAX counts the terminating null, so a path of exactly that length is already too long.
    // Clearing errno keeps callers from taking an older error for this call's.
    if (relative.size() >= PATH_MAX || !canOpenBeneath()) {
        errno = 0;
        return {};
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    // Other errors, such as ENOENT, concern this path alone and leave the flag set.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        beneathAvailable.store(false, std::memory_order_relaxed);
    return nimcore::UniqueFd(fd < 0 ? -1 : int(fd));
}

DirectoryId DirectoryId::of(int fd) noexcept
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return {};
    return {status.st_dev, status.st_ino, true};
}

nimcore::UniqueFd openAbove(nimcore::UniqueFd from, size_t levels, const DirectoryId& expected) noexcept
{
    if (!expected.known)
        return {};
    // Each assignment closes the directory just left; a failed step empties `from` and ends the
    // loop.
    for (size_t step = 0; step < levels && from; ++step)
        from = openBelow(from.get(), "..");
    const DirectoryId found = from ? DirectoryId::of(from.get()) : DirectoryId{};
    // Inode numbers are unique only within one device, so both must match.
    if (!found.known || found.device != expected.device || found.inode != expected.inode)
        return {};
    return from;
}

}  // namespace drelm::files
