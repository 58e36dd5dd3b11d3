#pragma once
// Where the ssh masters of shared connections keep their sockets: one directory
// per user that only the user can enter, so that no other user can plant or
// reach a master there.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace drelm::remote {

// The candidates, in order: $XDG_RUNTIME_DIR, $TMPDIR, /tmp (absolute paths only).
std::vector<std::string> controlDirectoryBases();

// BASE/drelm-ssh-UID under the first base where it fits a socket path, holds no
// byte that ssh's option parsing would change, and can be made: created with mode
// 0700, or, if it exists, checked without following a link to be a directory of
// `uid` that no one else may enter. Sockets left in it that no master answers on
// any more are removed, once per directory and process, but none that a master
// is still setting up.
// One that exists but is not safe is a CParamException naming what was found.
std::string openControlDirectory(const std::vector<std::string>& bases, uid_t uid);

// The socket of master number `master` (0, 1, ...) for user@host in `directory`:
// a name of the same length for every host, so that every host fits.
std::string controlSocketPath(const std::string& directory, std::string_view user, std::string_view host, unsigned master = 0);

// Whether a master listens on `path`; a socket that refuses is removed.
bool masterAnswers(const std::string& path);

// Which socket is at a path: a master made there since has another.
struct SocketIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    long long changed = 0; // ctime, in nanoseconds
    bool operator==(const SocketIdentity&) const = default;
};

// The identity of what is at `path` now; none if nothing is.
std::optional<SocketIdentity> socketIdentity(const std::string& path);

} // namespace drelm::remote
