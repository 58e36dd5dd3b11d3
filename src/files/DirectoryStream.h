#pragma once
// What both walks share: opening a directory of the tree without following a
// symbolic link on the way (from the root in one call, or name by name from
// a directory open above it), and listing one open directory with the walk's errors.

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "drelm/nimcore/UniqueFd.h"
#include "drelm/nimcore/URL.h"

namespace drelm::files {

// `format` is "opendir(%s) failed: %s" or its like: the directory's path and strerror(error).
[[noreturn]] void throwFailure(const char* format, const CURLRef& directory, int error);

// The walk's root, opened by the caller's path (which may pass through links).
nimcore::UniqueFd openRoot(const CURLRef& directory);

// A second descriptor of the open directory `fd` of `directory`, or the walk's failure.
nimcore::UniqueFd duplicateDirectory(int fd, const CURLRef& directory);

// The subdirectory `name` of the open directory `parent`; an entry that is no
// longer a directory (a symbolic link put in its place, say) fails with errno.
nimcore::UniqueFd openBelow(int parent, const char* name) noexcept;

// Who a directory is, to know it again when it is reached another way.
struct DirectoryId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static DirectoryId of(int fd) noexcept;
};

// The directory `levels` levels above the open directory `from`, through
// "..", if it is still `expected`; else none (it was moved, or its road was).
// `from` is closed on the way, so that no more than two are open at once.
nimcore::UniqueFd openAbove(nimcore::UniqueFd from, size_t levels, const DirectoryId& expected) noexcept;

// The directory `relative` below the open root `root`, resolved by the kernel
// in one call that follows no symbolic link and never leaves the root; none
// when that call is not to be had or the path is too long for it (errno 0),
// or when it fails (errno; the road name by name then tells which directory
// failed, and why, unless the open lacked resources).
nimcore::UniqueFd openBeneath(int root, const std::string& relative) noexcept;

// Whether an open failed for want of a descriptor or memory: no other road to
// the directory avoids it, and the failure is the wanted directory's, not that
// of a step on the way.
inline bool lackedResources(int error) noexcept
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}
// Whether openBeneath() is to be had, as far as is known.
bool canOpenBeneath() noexcept;

struct CloseStream {
    void operator()(DIR* stream) const noexcept { closedir(stream); }
};
// Closes the stream on every road out; the normal road closes it by hand to see the result.
using DirectoryStream = std::unique_ptr<DIR, CloseStream>;

// Lists the open directory `fd` of `directory`: `report(name, isDirectory)`
// for every entry but "." and "..", in the stream's order. Returns a
// descriptor of the directory when `keepOpen()` says so once the listing is
// read (to open what lies below it).
template <class Report, class KeepOpen>
nimcore::UniqueFd listDirectory(nimcore::UniqueFd fd, const CURLRef& directory, Report&& report, KeepOpen&& keepOpen)
{
    DirectoryStream stream(fdopendir(fd.get()));
    if (!stream)
        throwFailure("opendir(%s) failed: %s", directory, errno);
    fd.release();
    for (;;) {
        // Only errno tells a failed read from the end of the listing.
        errno = 0;
        const dirent* entry = readdir(stream.get());
        if (!entry) {
            if (const int error = errno; error != 0)
                throwFailure("readdir(%s) failed: %s", directory, error);
            break;
        }
        const char* name = entry->d_name;
        // Left out by name too: a file system that reports no types would otherwise list them as files.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        report(std::string_view(name), entry->d_type == DT_DIR);
    }
    nimcore::UniqueFd kept;
    if (keepOpen())
        kept = duplicateDirectory(dirfd(stream.get()), directory);
    if (closedir(stream.release()) != 0)
        throwFailure("closedir(%s) failed: %s", directory, errno);
    return kept;
}

}  // namespace drelm::files
