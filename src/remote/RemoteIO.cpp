#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "drelm/CMonitor.h"
#include "drelm/CRemoteTask.h"

namespace drelm {
namespace {

// Where the first line feed or NUL is among `count` bytes, or `count`. One pass a
// word at a time finds both, where memchr and strlen would each cost a call per line.
size_t lineEndOrNul(const char* bytes, size_t count) noexcept
{
    size_t at = 0;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t ones = 0x0101010101010101;
        constexpr uint64_t highs = 0x8080808080808080;
        constexpr uint64_t feeds = ones * '\n';
        for (; at + sizeof(uint64_t) <= count; at += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, bytes + at, sizeof word);
            const uint64_t feed = word ^ feeds;
            // Exact for the lowest byte flagged, which is all that is used.
            const uint64_t found = (((word - ones) & ~word) | ((feed - ones) & ~feed)) & highs;
            if (found)
                return at + static_cast<size_t>(std::countr_zero(found)) / 8;
        }
    }
    for (; at < count; ++at)
        if (bytes[at] == '\n' || bytes[at] == '\0')
            return at;
    return count;
}

} // namespace

nimcore::CBufferRef CRemoteTask::read(long& size)
{
    // A capacity of 1 holds no byte and would return empty lines for ever.
    if (size < 2 || size > INT_MAX)
        nimcore::throwParam("read capacity %ld cannot be used: expected 2 to %d bytes", size, INT_MAX);
    const std::lock_guard lock(*_mutex);
    if (!_output)
        return nullptr;
    // Made before anything leaves the pipe, so that a failure here loses no output.
    nimcore::CBufferRef buffer(new nimcore::CBuffer(size, false));
    char* const bytes = static_cast<char*>(buffer->getModifiablePtr());
    const size_t room = static_cast<size_t>(size) - 1;
    size_t length = 0;
    size_t nul = room; // where the first NUL was copied; room for none
    while (length < room) {
        if (_outputStart == _outputEnd && !fillOutput()) {
            if (length == 0) {
                size = 0;
                return nullptr;
            }
            break;
        }
        const char* const from = _outputBuffer.get() + _outputStart;
        const size_t available = std::min(room - length, _outputEnd - _outputStart);
        const size_t stop = lineEndOrNul(from, available);
        const void* feed = stop < available ? from + stop : nullptr;
        if (feed && from[stop] == '\0') {
            if (nul == room)
                nul = length + stop;
            feed = std::memchr(from + stop, '\n', available - stop);
        }
        const size_t count = feed ? static_cast<size_t>(static_cast<const char*>(feed) - from) + 1 : available;
        std::memcpy(bytes + length, from, count);
        _outputStart += count;
        length += count;
        if (feed)
            break;
    }
    bytes[length] = '\0';
    // Callers take the line as a C string: a NUL inside ends it.
    size = static_cast<long>(std::min(nul, length));
    return buffer;
}

bool CRemoteTask::fillOutput() noexcept
{
    if (_outputEnded)
        return false;
    ssize_t count;
    do
        count = ::read(_pipe[0], _outputBuffer.get(), kOutputBufferSize);
    while (count < 0 && errno == EINTR);
    if (count <= 0) {
        _outputEnded = true;
        return false;
    }
    _outputStart = 0;
    _outputEnd = static_cast<size_t>(count);
    return true;
}

void CRemoteTask::write(const nimcore::CBufferRef& data)
{
    const long length = data->getLength();
    if (length == 0)
        return;
    CMonitor lock(_writeMutex);
    if (::write(_ptyMaster, data->getBufferPtr(), static_cast<size_t>(length)) < length)
        nimcore::CParamException("Failed to write entire buffer to tty").Throw();
}

int CRemoteTask::status()
{
    return _status.load();
}

int CRemoteTask::waitForCompletion()
{
    if (isRunning()) {
        _completion.wait();
        // on_exit() has signalled; the task counts as running until it has returned,
        // and a launch right after this wait must not find it still running.
        while (isRunning() && static_cast<bool>(_completion))
            std::this_thread::yield();
    }
    return _status.load();
}

} // namespace drelm
