#pragma once
// The login through ssh. One mechanism for every host type: wait until the
// login shows (the password prompt on the terminal, or the marker line on the
// pipe); text on the pipe before it (a server's banner, ssh's warnings) is read
// and dropped; the child's end, the deadline or closeTerminal() ends the wait
// with 997. Every wait watches the terminal, the pipe, the child and the
// closing signal together, so that no server, network or ssh failure can make
// it hang, nor hold up a closeTerminal() on another thread.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace drelm::remote {

struct LoginChannels {
    int terminal; // the pseudo-terminal's master
    int output; // the pipe's read end, non-blocking; every write end but the child's closed
    int child; // a pidfd of the child
    int closing; // readable once closeTerminal() waits for the login to end
};

struct LoginAnswer {
    std::string_view host;
    std::string_view user; // may be empty
    std::string_view password;
    // Over a shared connection's master no prompt comes: the marker line may be first.
    bool markerMayComeFirst = false;
};

// The task's output buffer. What the login reads from the pipe and does not
// consume stays in [start, end): the first bytes that read() returns.
struct OutputBytes {
    char* bytes;
    size_t capacity;
    size_t start = 0;
    size_t end = 0;
};

using Deadline = std::chrono::steady_clock::time_point;

// Answers the password prompt, then consumes the first output line, which must be
// the marker: 0, or 997 or 999 as CRemoteTask names them. Anything but a password
// prompt on the terminal is a CParamException "Host unknown: HOST" with error
// number 998; a failed system call one whose error number is its errno (EIO when
// it set none).
int passwordLogin(const LoginChannels& channels, const LoginAnswer& answer, Deadline deadline, OutputBytes& output);

// For a host reached without a password: waits for the marker line, which stays
// first in `output`. A password prompt on the terminal is 999 at once, since the
// server will not let the user in without one.
int markerLogin(const LoginChannels& channels, std::string_view user, Deadline deadline, OutputBytes& output);

// Whether the text that ssh wrote to the terminal is a password prompt for `user`.
bool isPasswordPrompt(std::string_view text, std::string_view user);

} // namespace drelm::remote
