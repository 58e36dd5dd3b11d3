#include "DirectoryStream.h"

#include <fcntl.h>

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

}  // namespace drelm::files
