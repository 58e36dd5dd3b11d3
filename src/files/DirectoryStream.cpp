#include "DirectoryStream.h"

#include <fcntl.h>
#include <sys/stat.h>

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

nimcore::UniqueFd openBelow(int parent, const char* name) noexcept
{
    return nimcore::UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    for (size_t step = 0; step < levels && from; ++step)
        from = openBelow(from.get(), "..");
    const DirectoryId found = from ? DirectoryId::of(from.get()) : DirectoryId{};
    if (!found.known || found.device != expected.device || found.inode != expected.inode)
        return {};
    return from;
}

}  // namespace drelm::files
