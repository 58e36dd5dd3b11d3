/*
 * Finds or makes the private directory that holds the sockets of shared ssh connections, names the
 * sockets in it and probes them. openControlDirectory() walks the bases, moves on when one is
 * unsuitable, but throws when the directory exists and is not exclusively the user's. The first
 * time a process accepts a directory, it also sweeps out sockets that refuse a connection. That
 * sweep and masterAnswers() share connectTo(), whose ECONNREFUSED result is what allows a socket
 * to be deleted.
 */
#include "ControlDirectory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/Format.h"
#include "drelm/nimcore/UniqueFd.h"

namespace drelm::remote {
namespace {

// 16 hex digits, then "-" and the master's number after the first.
constexpr size_t kSocketNameLength = 16 + 5;
// ssh binds a master first to the socket's path plus "." and 16 random characters.
constexpr size_t kSshTemporarySuffix = 17;

// The strict "<" leaves room for the terminating null. With Linux's 108-byte sun_path, a directory
// may have at most 68 characters: 68 + 1 + 21 + 17 = 107.
bool fitsSocketPaths(const std::string& directory)
{
    return directory.size() + 1 + kSocketNameLength + kSshTemporarySuffix < sizeof(sockaddr_un::sun_path);
}

// ssh splits an -o value into words, takes quotes out and expands ${NAME} and %x in a
// ControlPath: a directory with any byte outside these would reach it changed.
bool passesSshOptions(const std::string& directory)
{
    // For example, a base with a blank or a "%" in its name fails here and the next base is tried.
    return std::all_of(directory.begin(), directory.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("/._-+,@:", c) != nullptr;
    });
}

// 0 and the result when a master answers; otherwise the connect's errno.
int connectTo(const std::string& path)
{
    // Zeroed, so the path copied in below is already null-terminated; the length check keeps one
    // byte for that.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking, so that a master with a full backlog gives EAGAIN at once instead of holding
    // up the caller.
    const nimcore::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return errno;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return 0;
    // A full backlog: a master that is busy, but there.
    return errno == EAGAIN ? 0 : errno;
}

void removeStaleSockets(int directoryFd, const std::string& directory)
{
    // closedir() closes the descriptor its stream was made from, so the stream gets a duplicate
    // and the caller's stays open.
    nimcore::UniqueFd listing(::dup(directoryFd));
    if (!listing)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing.get()), ::closedir);
    if (!entries)
        return;
    listing.release();  // the stream's now
    // The test for a dot also passes over the "." and ".." entries.
    while (const dirent* entry = ::readdir(entries.get())) {
        // A master binds its NAME.RANDOM socket before it listens: that one may be coming up.
        if (std::strchr(entry->d_name, '.'))
            continue;
        struct stat info;
        if (::fstatat(directoryFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode))
            continue;
        // Only a refusal proves that nobody listens. Any other error, such as a lack of
        // descriptors, leaves the socket in place.
        if (connectTo(directory + "/" + entry->d_name) == ECONNREFUSED)
            ::unlinkat(directoryFd, entry->d_name, 0);
    }
}

[[noreturn]] void refuse(const std::string& path, const char* found, uid_t uid)
{
    nimcore::throwParam("connection sharing directory %s cannot be used: %s; expected a directory of uid %u "
                        "that only its owner may enter (mode 0700)",
        path, found, static_cast<unsigned>(uid));
}

} // namespace

std::vector<std::string> controlDirectoryBases()
{
    std::vector<std::string> bases;
    // An unset, empty or relative value is skipped; /tmp is added last, so the list is never
    // empty.
    for (const char* name : { "XDG_RUNTIME_DIR", "TMPDIR" })
        if (const char* value = std::getenv(name); value && value[0] == '/')
            bases.emplace_back(value);
    bases.emplace_back("/tmp");
    return bases;
}

std::string openControlDirectory(const std::vector<std::string>& bases, uid_t uid)
{
    // The reason the last base failed, reported if none works; ENOENT stands when there are no
    // bases at all.
    int lastError = ENOENT;
    for (std::string base : bases) {
        // "/tmp//" becomes "/tmp", so that one directory has one spelling in the set of cleaned
        // paths; a lone "/" is kept.
        while (base.size() > 1 && base.ends_with('/'))
            base.pop_back();
        const std::string path = base + "/drelm-ssh-" + std::to_string(uid);
        if (!fitsSocketPaths(path)) {
            lastError = ENAMETOOLONG;
            continue;
        }
        if (!passesSshOptions(path)) {
            lastError = EINVAL;
            continue;
        }
        // An existing directory is no failure here: it goes through the same checks below as a new
        // one.
        const bool made = ::mkdir(path.c_str(), 0700) == 0;
        if (!made && errno != EEXIST) {
            lastError = errno;
            continue;
        }
        const nimcore::UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!directory) {
            if (errno == ELOOP || errno == ENOTDIR)
                refuse(path, "it is a link or no directory", uid);
            lastError = errno;
            continue;
        }
        // Owner and mode are read from the open descriptor, not the path, so the checks and the
        // chmod apply to the same directory even if the path is replaced meanwhile.
        struct stat info;
        if (::fstat(directory.get(), &info) != 0)
            nimcore::throwSystem(nimcore::kSystemCallExceptionType, errno, "fstat of %s failed", path);
        if (info.st_uid != uid)
            refuse(path, nimcore::formatText("it belongs to uid %u", static_cast<unsigned>(info.st_uid)).c_str(), uid);
        // Any group or other bit refuses it: 0750 & 077 is 050. It throws instead of trying the
        // next base.
        if ((info.st_mode & 077) != 0)
            refuse(path, nimcore::formatText("its mode is %04o", static_cast<unsigned>(info.st_mode & 07777)).c_str(), uid);
        // The creation mask may have taken the owner's own bits.
        if ((info.st_mode & 0700) != 0700 && ::fchmod(directory.get(), 0700) != 0)
            nimcore::throwSystem(nimcore::kSystemCallExceptionType, errno, "chmod 0700 of %s failed", path);

        static std::mutex cleanedLock;
        static std::set<std::string> cleaned;
        // Held until the return, so a second thread asking for the same path waits until the sweep
        // is over.
        std::lock_guard lock(cleanedLock);
        // insert() reports true only the first time this process sees the path.
        if (cleaned.insert(path).second)
            removeStaleSockets(directory.get(), path);
        return path;
    }
    nimcore::throwSystem(nimcore::kSystemCallExceptionType, lastError,
        "no directory for shared connections could be made under %s: %s", bases.empty() ? "" : bases.front(),
        std::strerror(lastError));
}

std::string controlSocketPath(const std::string& directory, std::string_view user, std::string_view host, unsigned master)
{
    // FNV-1a of user@host: the same name in every process, whatever the host's length.
    uint64_t hash = 0xcbf29ce484222325ULL;
    // The exclusive or comes before the multiplication, as FNV-1a requires, and the product wraps
    // at 64 bits. Changing any of this renames the sockets, and processes with the old scheme
    // would no longer share masters with new ones.
    auto mix = [&](std::string_view bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
    };
    mix(user);
    // Without the separator, user "ab" on host "c" would hash like user "a" on host "bc".
    mix("@");
    mix(host);
    std::string path = directory + "/" + nimcore::formatText("%016llx", static_cast<unsigned long long>(hash));
    // Master 0 has the bare 16 digits and master 1 ends in "-1". The length reserved in
    // kSocketNameLength covers numbers up to 9999.
    if (master > 0)
        path += "-" + std::to_string(master);
    return path;
}

bool masterAnswers(const std::string& path)
{
    // Kept in a local because unlink() may change errno. A missing socket gives false with nothing
    // to remove.
    const int error = connectTo(path);
    if (error == ECONNREFUSED)
        ::unlink(path.c_str());
    return error == 0;
}

std::optional<SocketIdentity> socketIdentity(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    // The change time is included because a file system may give a deleted socket's inode number
    // to a new one. 5 s and 7 ns become 5000000007.
    return SocketIdentity { info.st_dev, info.st_ino, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec };
}

} // namespace drelm::remote
