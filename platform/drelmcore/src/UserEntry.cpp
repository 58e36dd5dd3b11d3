/*
 * Looks up the effective user's shell and home directory in the password database, giving nothing
 * on failure or without an entry.
 */
#include "drelm/drelmcore/UserEntry.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace drelm {

std::optional<UserEntry> effectiveUserEntry()
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    // ERANGE means the buffer was too small: it doubles, 1024 to 2048 and so on, up to 1 MiB.
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error || !found)
        return std::nullopt;
    return UserEntry{found->pw_shell ? found->pw_shell : "", found->pw_dir ? found->pw_dir : ""};
}

}  // namespace drelm
