#pragma once
// `run` on several hosts at once: every host's output lines prefixed with its
// name, then one summary line per host.

#include <string>
#include <vector>

namespace probe {

struct FanOut {
    std::vector<std::string> hosts;
    std::string user;
    const std::string* password = nullptr; // null: the servers let the user in by key
    std::string directory;
    std::vector<std::string> command; // the command, then its arguments
    unsigned jobs = 32; // hosts at a time
    bool shareConnection = false;
};

// Runs the command on every host, `jobs` at a time. Each output line goes to
// stdout as "HOST: line" (the client's own "Connection to HOST closed." note
// left out), whole and in its host's order. Then "--- summary" and, per host in
// the order given, "HOST: exit N", "HOST: permission denied", "HOST: host
// unknown" or "HOST: login failed". 0 when every host ran the command and it
// exited 0, 1 otherwise.
int fanOut(const FanOut& run);

} // namespace probe
