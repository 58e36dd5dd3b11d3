#pragma once
// The shared ssh connections of this process: per master socket, the lock that
// lets one task at a time log in as its master (so that tasks starting together
// make one login, not one each), and the masters this process started, which it
// stops when it ends.

#include <mutex>
#include <string>
#include <string_view>

namespace drelm::remote {

struct SharedConnection {
    std::string socket; // the master's socket path
    std::string destination; // user@host, for ssh -O
    std::mutex login; // held across a login that makes the master
};

// The master socket for user@host in this user's control directory (ControlDirectory.h).
std::string sharedSocketPath(std::string_view user, std::string_view host);

// The entry for `socket`, made on first use; it lives until the program ends.
SharedConnection& sharedConnection(const std::string& socket, std::string_view user, std::string_view host);

// Notes that this process made the master on `connection`: it is told to stop at
// the program's end (no new sessions; it ends once those it has are done).
void masterStartedHere(SharedConnection& connection);

// Tells the master on `connection` to end at once (one that accepts sessions but
// cannot run them), and removes its socket.
void endMaster(SharedConnection& connection);

// ssh's option naming `socket` as the master's: "ControlPath=" and the path.
std::string controlPathOption(const std::string& socket);

} // namespace drelm::remote
