#include "LoginDialogue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "Descriptor.h"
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

bool isMarkerLine(std::string_view line)
{
    return line.starts_with(kMarker) && line.substr(kMarker.size()) == "\r\n";
}

// Waits for room in the terminal: false when the deadline passes, the child ends
// or closeTerminal() waits for the login first.
bool writeAll(const LoginChannels& channels, std::string_view bytes, Deadline deadline, const char* message)
{
    errno = 0;
    if (writeFully(channels.terminal, bytes.data(), bytes.size(), { channels.child, channels.closing }, deadline))
        return true;
    if (errno == ETIMEDOUT || errno == ECANCELED)
        return false;
    fail(message);
}

// What the channels of a login show, one event at a time: text on the terminal,
// a line on the pipe, the pipe's end, the child's end, the deadline, a close.
class LoginWatch {
public:
    enum Event { kTerminal, kLine, kOutputEnded, kChildEnded, kTimedOut, kClosing };

    LoginWatch(const LoginChannels& channels, Deadline deadline, OutputBytes& output)
        : _channels(channels)
        , _deadline(deadline)
        , _output(output)
    {
    }

    Event next(bool watchChild)
    {
        for (;;) {
            if (lineReady())
                return kLine;
            if (_outputEnded && !_endReported) {
                _endReported = true;
                return kOutputEnded;
            }
            pollfd fds[4] = { { _channels.terminal, POLLIN, 0 }, { _outputEnded ? -1 : _channels.output, POLLIN, 0 },
                { _channels.closing, POLLIN, 0 }, { _channels.child, POLLIN, 0 } };
            const int wait = pollTimeout(_deadline);
            if (wait == 0)
                return kTimedOut;
            const int count = ::poll(fds, watchChild ? 4 : 3, wait);
            if (count < 0 && errno != EINTR)
                fail("Failed to read in password prompt for ssh");
            if (count <= 0)
                continue;
            if (fds[2].revents)
                return kClosing;
            if (fds[0].revents) {
                readTerminal();
                return kTerminal;
            }
            if (fds[1].revents) {
                fill();
                continue;
            }
            if (watchChild && fds[3].revents)
                return kChildEnded;
        }
    }

    // What the terminal showed since the last clear.
    std::string_view terminal() const { return _terminal; }
    void clearTerminal() { _terminal.clear(); }

    // The line that next() announced, its line feed included.
    std::string_view line() const { return { _output.bytes + _output.start, _lineLength }; }
    void dropLine()
    {
        _output.start += std::exchange(_lineLength, 0);
    }
    // Drops what the pipe holds now, whole lines or not: what ssh wrote there before
    // the text just seen on the terminal.
    void dropOutput()
    {
        while (!_outputEnded) {
            const ssize_t count = ::read(_channels.output, _output.bytes, _output.capacity);
            if (count == 0)
                _outputEnded = true;
            else if (count < 0 && errno != EINTR)
                break;
        }
        _output.start = _output.end = 0;
        _lineLength = 0;
    }

private:
    bool lineReady()
    {
        const size_t held = _output.end - _output.start;
        if (held == 0)
            return false;
        const char* from = _output.bytes + _output.start;
        const void* feed = std::memchr(from, '\n', std::min(held, kLineLimit));
        if (feed)
            _lineLength = static_cast<size_t>(static_cast<const char*>(feed) - from) + 1;
        else if (held >= kLineLimit || _outputEnded)
            _lineLength = std::min(held, kLineLimit);
        else
            return false;
        return true;
    }

    void fill()
    {
        if (_output.start == _output.end)
            _output.start = _output.end = 0;
        else if (_output.capacity - _output.end < kLineLimit) {
            std::memmove(_output.bytes, _output.bytes + _output.start, _output.end - _output.start);
            _output.end -= std::exchange(_output.start, 0);
        }
        const ssize_t count = ::read(_channels.output, _output.bytes + _output.end, _output.capacity - _output.end);
        if (count > 0)
            _output.end += static_cast<size_t>(count);
        else if (count == 0)
            _outputEnded = true;
        else if (errno != EINTR && errno != EAGAIN)
            fail("Failed to read the first line of output");
    }

    void readTerminal()
    {
        // A screenful of text that asks nothing: only the latest counts.
        if (_terminal.size() >= kTerminalLimit)
            _terminal.clear();
        char bytes[kTerminalLimit];
        ssize_t count;
        do
            count = ::read(_channels.terminal, bytes, kTerminalLimit - _terminal.size());
        while (count < 0 && errno == EINTR);
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            fail("Failed to read in password prompt for ssh");
        }
        _terminal.append(bytes, static_cast<size_t>(count));
    }

    const LoginChannels& _channels;
    const Deadline _deadline;
    OutputBytes& _output;
    size_t _lineLength = 0;
    bool _outputEnded = false;
    bool _endReported = false;
    std::string _terminal;
};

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

namespace {

enum class Shown { kTerminal, kLine, kFailed };

// Waits for what the login shows: the terminal's text once `asked` takes it, or a
// line once `wanted` takes it; the lines before are dropped. kFailed once the child
// ends, time runs out or the terminal is to close.
template <class Asked, class Wanted> Shown waitForLogin(LoginWatch& watch, Asked asked, Wanted wanted)
{
    for (;;) {
        switch (watch.next(true)) {
        case LoginWatch::kTerminal:
            if (asked(watch.terminal()))
                return Shown::kTerminal;
            break;
        case LoginWatch::kLine:
            if (wanted(watch.line()))
                return Shown::kLine;
            watch.dropLine();
            break;
        case LoginWatch::kOutputEnded:
            break;
        case LoginWatch::kChildEnded:
        case LoginWatch::kTimedOut:
        case LoginWatch::kClosing:
            return Shown::kFailed;
        }
    }
}

} // namespace

int passwordLogin(const LoginChannels& channels, const LoginAnswer& answer, Deadline deadline, OutputBytes& output)
{
    LoginWatch watch(channels, deadline, output);
    const auto asked
        = [](std::string_view terminal) { return endsLikeAQuestion(terminal) || terminal.size() >= kTerminalLimit; };
    const Shown shown = waitForLogin(watch, asked, isMarkerLine);
    // A marker before any prompt: in without a password, which only a shared
    // connection's master may do; not through this dialogue otherwise.
    if (shown == Shown::kLine && answer.markerMayComeFirst) {
        watch.dropLine();
        return 0;
    }
    if (shown != Shown::kTerminal)
        return CRemoteTask::kLoginFailed;
    if (!isPasswordPrompt(watch.terminal(), answer.user))
        throwParamWithError(CRemoteTask::kHostUnknown, "Host unknown: %s", std::string(answer.host));
    // The text before the prompt is no output of the command.
    watch.dropOutput();
    watch.clearTerminal();

    if (!writeAll(channels, answer.password, deadline, "Failed to write password")
        || !writeAll(channels, "\r", deadline, "Failed to write carriage-return"))
        return CRemoteTask::kLoginFailed;

    // The pipe's end tells the child's, so the child itself is not watched here.
    for (;;) {
        switch (watch.next(false)) {
        case LoginWatch::kTerminal: {
            // A keyboard-interactive server asks again instead of saying no.
            const std::string_view again = withoutLeadingLineEnds(watch.terminal());
            if (!again.empty() && endsLikeAQuestion(again))
                return CRemoteTask::kPermissionDenied;
            break;
        }
        case LoginWatch::kLine: {
            const std::string_view line = watch.line();
            if (isMarkerLine(line)) {
                watch.dropLine();
                return 0;
            }
            return line.starts_with(kPermissionDenied) ? CRemoteTask::kPermissionDenied : CRemoteTask::kLoginFailed;
        }
        case LoginWatch::kOutputEnded:
        case LoginWatch::kChildEnded:
        case LoginWatch::kTimedOut:
        case LoginWatch::kClosing:
            return CRemoteTask::kLoginFailed;
        }
    }
}

int markerLogin(const LoginChannels& channels, std::string_view user, Deadline deadline, OutputBytes& output)
{
    LoginWatch watch(channels, deadline, output);
    const auto asked
        = [user](std::string_view terminal) { return endsLikeAQuestion(terminal) && isPasswordPrompt(terminal, user); };
    switch (waitForLogin(watch, asked, isMarkerLine)) {
    case Shown::kTerminal:
        return CRemoteTask::kPermissionDenied;
    case Shown::kLine:
        return 0;
    case Shown::kFailed:
        break;
    }
    return CRemoteTask::kLoginFailed;
}

} // namespace drelm::remote
