#pragma once
// The password login through ssh: wait for the prompt on the terminal, answer
// it, and read the first output line, which must be the login marker. Every
// wait watches the terminal, the output pipe and the child together and ends by
// a deadline, so that no server, network or ssh failure can make it hang.

#include <chrono>
#include <string>
#include <string_view>

namespace drelm::remote {

struct LoginChannels {
    int terminal; // the pseudo-terminal's master
    int output; // the pipe's read end; every write end but the child's closed
    int child; // a pidfd of the child
};

struct LoginAnswer {
    std::string_view host;
    std::string_view user; // may be empty
    std::string_view password;
};

using Deadline = std::chrono::steady_clock::time_point;

// 0 once the marker line was read (and consumed from the pipe, nothing more),
// or 997 or 999 as CRemoteTask names them. Anything but a password prompt on the
// terminal is a CParamException "Host unknown: HOST" with error number 998; a
// failed system call one whose error number is its errno (EIO when it set none).
int passwordLogin(const LoginChannels& channels, const LoginAnswer& answer, Deadline deadline);

// Whether the text that ssh wrote to the terminal is a password prompt for `user`.
bool isPasswordPrompt(std::string_view text, std::string_view user);

} // namespace drelm::remote
