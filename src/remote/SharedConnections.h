#pragma once
// The shared ssh connections of this process: per master socket, the lock that
// lets one task at a time log in as its master (so that tasks starting together
// make one login, not one each), the sessions this process runs over it, and the
// masters this process started, which it stops when it ends.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace drelm::remote {

struct SharedConnection {
    std::string socket; // the master's socket path
    std::string destination; // user@host, for ssh -O
    std::timed_mutex login; // held across a login that makes the master
    std::atomic<int> sessions { 0 }; // this process's tasks whose child runs over it
};

// sshd runs at most 10 sessions over one connection unless told otherwise
// (MaxSessions): a task that would be one more goes to the next master.
constexpr int kSessionsPerMaster = 10;

// The socket of master number `master` for user@host in this user's control directory (ControlDirectory.h).
std::string sharedSocketPath(std::string_view user, std::string_view host, unsigned master = 0);

// The entry for `socket`, made on first use; it lives until the program ends.
SharedConnection& sharedConnection(const std::string& socket, std::string_view user, std::string_view host);

// The first connection to user@host with room for one more session, its count
// already raised for the caller, who lowers it when its child has ended.
SharedConnection& takeSession(std::string_view user, std::string_view host);

// Whether the master on `connection` answers ssh -O check within the control commands' limit.
bool masterResponds(const SharedConnection& connection);

// Notes that this process made the master on `connection`: it is told to stop at
// the program's end (no new sessions; it ends once those it has are done).
void masterStartedHere(SharedConnection& connection);

// Tells the master on `connection`, thought dead, to take no more sessions and to
// give up its socket, so that a fresh login can make a master there; the sessions
// it still runs (the check may have been wrong) go on to their end, and so does it.
// Removes the socket if the master could not be told.
void stopMaster(SharedConnection& connection);

// ssh's option naming `socket` as the master's: "ControlPath=" and the path,
// as it is, since its directory holds no byte that ssh or a shell would read
// (openControlDirectory skips any other).
std::string controlPathOption(const std::string& socket);

} // namespace drelm::remote
