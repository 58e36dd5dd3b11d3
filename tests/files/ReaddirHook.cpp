/*
 * Keeps the armed settings in file-level variables and defines readdir() and closedir() over them.
 * Both call the C library's own function and use the stream's path, read from the descriptor's
 * link in /proc/self/fd, to decide whether to count an entry or turn the result into EIO.
 */
#include "ReaddirHook.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace {

std::string watched;
std::atomic<long> entries{0};
std::string failing;
std::atomic<int> entriesBeforeFailure{-1};  // -1: no read fails
std::atomic<bool> closeFails{false};
std::atomic<bool> metFailure{false};

std::string pathOf(DIR* stream)
{
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(dirfd(stream))).c_str(), path, sizeof path);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

bool isBelowWatched(std::string_view path)
{
    // The character after the prefix is checked so that /t/ab does not count as below /t/a.
    return path.starts_with(watched) && (path.size() == watched.size() || path[watched.size()] == '/');
}

}  // namespace

namespace files_test::readdir_hook {

void reset()
{
    watched.clear();
    entries = 0;
    failing.clear();
    entriesBeforeFailure = -1;
    closeFails = false;
    metFailure = false;
}

void watch(const std::string& root)
{
    watched = root;
}

long entriesRead()
{
    return entries;
}

void failReadAfter(const std::string& directory, int count)
{
    failing = directory;
    entriesBeforeFailure = count;
}

void failClose(const std::string& directory)
{
    failing = directory;
    closeFails = true;
}

bool failed()
{
    return metFailure;
}

}  // namespace files_test::readdir_hook

extern "C" struct dirent* readdir(DIR* stream)
{
    using Readdir = struct dirent* (*)(DIR*);
    // RTLD_NEXT finds the next definition after this one; calling readdir() by name would come
    // back here.
    static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    struct dirent* entry = real(stream);
    if (!entry || (watched.empty() && entriesBeforeFailure < 0) || std::string_view(entry->d_name) == "." ||
        std::string_view(entry->d_name) == "..")
        return entry;
    const std::string path = pathOf(stream);
    if (!watched.empty() && isBelowWatched(path))
        ++entries;
    if (entriesBeforeFailure < 0 || path != failing)
        return entry;
    // With a count of 2, two entries pass as it drops to 0; the third is replaced by EIO and
    // leaves -1, which disarms the failure. A directory with only two entries ends normally.
    if (entriesBeforeFailure-- > 0)
        return entry;
    metFailure = true;
    errno = EIO;
    return nullptr;
}

extern "C" int closedir(DIR* stream)
{
    using Closedir = int (*)(DIR*);
    static const auto real = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
    // The path must be read before the real close, which ends the stream and its descriptor.
    const bool fail = closeFails && pathOf(stream) == failing;
    const int result = real(stream);
    if (!fail)
        return result;
    metFailure = true;
    errno = EIO;
    return -1;
}
