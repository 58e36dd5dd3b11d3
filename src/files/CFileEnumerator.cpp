#include "drelm/CFileEnumerator.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "drelm/nimcore/Exception.h"

namespace drelm {
namespace {

struct CloseDirectory {
    void operator()(DIR* stream) const noexcept { closedir(stream); }
};
// Closes the stream on every road out; the normal road closes it by hand to see the result.
using DirectoryStream = std::unique_ptr<DIR, CloseDirectory>;

bool isSelfOrParent(std::string_view name)
{
    return name == "." || name == "..";
}

}  // namespace

CFileEnumerator::CFileEnumerator(const CURLRef& directoryURL, bool recursive)
    : _directoryURL(directoryURL)
    , _recursive(recursive)
{
    if (!_directoryURL)
        nimcore::throwNull("_directoryURL");
}

CFileEnumerator::~CFileEnumerator() = default;

void CFileEnumerator::run()
{
    readDirectory(_directoryURL);
}

void CFileEnumerator::readDirectory(const CURLRef& directory)
{
    const nimcore::CStringRef pathRef = directory->getFileSystemPath(0);
    if (!pathRef)
        nimcore::throwParam("opendir(%s) failed: %s", directory->getStringWithoutPassword()->getCharPtr(),
                            "not a local file URL");
    const char* path = pathRef->getUTF8Ptr();

    DirectoryStream stream(opendir(path));
    if (!stream)
        nimcore::throwParam("opendir(%s) failed: %s", path, std::strerror(errno));

    std::vector<CURLRef> subdirectories;
    for (;;) {
        // Only errno tells a failed read from the end of the listing.
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (!entry) {
            if (const int error = errno; error != 0)
                nimcore::throwParam("readdir(%s) failed: %s", path, std::strerror(error));
            break;
        }
        // Left out by name too: a file system that reports no types would otherwise list them as files.
        if (isSelfOrParent(entry->d_name))
            continue;
        const bool isDirectory = entry->d_type == DT_DIR;
        CURLRef url = directory->copyAndAppendString(std::string_view(entry->d_name), isDirectory);
        notify(url);
        if (isDirectory && _recursive)
            subdirectories.push_back(std::move(url));
    }

    if (closedir(stream.release()) != 0)
        nimcore::throwParam("closedir(%s) failed: %s", path, std::strerror(errno));

    for (const CURLRef& subdirectory : subdirectories)
        readDirectory(subdirectory);
}

}  // namespace drelm
