#include "LoginDialogue.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "Failure.h"
#include "drelm/CRemoteTask.h"

namespace drelm::remote {
namespace {

constexpr size_t kTerminalLimit = 499;
constexpr size_t kLineLimit = 498; // what fgets keeps of a line in 499 bytes
constexpr std::string_view kMarker = CRemoteTask::kLoginMarker;
constexpr std::string_view kPermissionDenied = "Permission denied";

[[noreturn]] void fail(const char* message)
{
    throwParamWithError(errno ? errno : EIO, "%s", message);
}

// Real ssh starts its prompts on a fresh line.
std::string_view withoutLeadingLineEnds(std::string_view text)
{
    const size_t start = text.find_first_not_of("\r\n");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

bool endsLikeAQuestion(std::string_view text)
{
    return text.ends_with(": ") || text.ends_with("? ");
}

enum Ready : unsigned { kNone = 0, kTerminal = 1, kOutput = 2, kChild = 4, kTimedOut = 8 };

// Which of the channels can be read, once one can or the deadline has passed.
unsigned waitFor(const LoginChannels& channels, bool watchChild, Deadline deadline)
{
    pollfd fds[3] = { { channels.terminal, POLLIN, 0 }, { channels.output, POLLIN, 0 }, { channels.child, POLLIN, 0 } };
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return kTimedOut;
        const int count = ::poll(fds, watchChild ? 3 : 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (count < 0 && errno != EINTR)
            fail("Failed to read in password prompt for ssh");
        if (count <= 0)
            continue;
        unsigned ready = kNone;
        if (fds[0].revents)
            ready |= kTerminal;
        if (fds[1].revents)
            ready |= kOutput;
        if (watchChild && fds[2].revents)
            ready |= kChild;
        return ready;
    }
}

// Appends what the terminal holds, within the limit.
void readTerminal(int terminal, std::string& text)
{
    char bytes[kTerminalLimit];
    const size_t room = kTerminalLimit - std::min(text.size(), kTerminalLimit);
    if (room == 0)
        return;
    ssize_t count;
    do
        count = ::read(terminal, bytes, room);
    while (count < 0 && errno == EINTR);
    if (count <= 0) {
        if (count == 0)
            errno = EIO;
        fail("Failed to read in password prompt for ssh");
    }
    text.append(bytes, static_cast<size_t>(count));
}

void writeAll(int terminal, std::string_view bytes, const char* message)
{
    errno = 0;
    if (::write(terminal, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail(message);
}

} // namespace

bool isPasswordPrompt(std::string_view text, std::string_view user)
{
    text = withoutLeadingLineEnds(text);
    if (text.starts_with("Password:"))
        return true;
    if (user.empty())
        return false;
    if (text.starts_with(user))
        return true;
    return text.starts_with("(") && text.substr(1).starts_with(user) && text.substr(1 + user.size()).starts_with("@");
}

int passwordLogin(const LoginChannels& channels, const LoginAnswer& answer, Deadline deadline)
{
    std::string prompt;
    for (;;) {
        const unsigned ready = waitFor(channels, true, deadline);
        if (ready & kTerminal) {
            readTerminal(channels.terminal, prompt);
            if (endsLikeAQuestion(prompt) || prompt.size() >= kTerminalLimit)
                break;
            continue;
        }
        // ssh reports a refused or unresolvable host on its standard error, the pipe, and exits.
        if (ready & (kOutput | kChild | kTimedOut))
            return CRemoteTask::kLoginFailed;
    }
    if (!isPasswordPrompt(prompt, answer.user)) {
        throwParamWithError(CRemoteTask::kHostUnknown, "Host unknown: %s", std::string(answer.host));
    }

    writeAll(channels.terminal, answer.password, "Failed to write password");
    writeAll(channels.terminal, "\r", "Failed to write carriage-return");

    // The first output line, read byte by byte so that nothing after it leaves the
    // pipe before the caller's stream takes over.
    std::string line;
    std::string terminal;
    while (line.size() < kLineLimit && !line.ends_with('\n')) {
        const unsigned ready = waitFor(channels, false, deadline);
        if (ready & kTimedOut)
            return CRemoteTask::kLoginFailed;
        if (ready & kTerminal) {
            readTerminal(channels.terminal, terminal);
            // A keyboard-interactive server asks again instead of saying no.
            std::string_view asked = withoutLeadingLineEnds(terminal);
            if (!asked.empty() && endsLikeAQuestion(asked))
                return CRemoteTask::kPermissionDenied;
            if (terminal.size() >= kTerminalLimit)
                terminal.clear();
        }
        if (ready & kOutput) {
            char byte;
            ssize_t count = ::read(channels.output, &byte, 1);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                fail("Failed to read the first line of output");
            if (count == 0)
                break;
            line += byte;
        }
    }
    if (line.starts_with(kMarker) && line.substr(kMarker.size()) == "\r\n")
        return 0;
    if (line.starts_with(kPermissionDenied))
        return CRemoteTask::kPermissionDenied;
    return CRemoteTask::kLoginFailed;
}

} // namespace drelm::remote
