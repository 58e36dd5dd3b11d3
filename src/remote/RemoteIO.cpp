#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Descriptor.h"
#include "ReadGate.h"
#include "drelm/CMonitor.h"
#include "drelm/CRemoteTask.h"

namespace drelm {
namespace {

// Where the first line feed or NUL is among `count` bytes, or `count`. One pass
// finds both, where memchr and strlen would each cost a call per line.
size_t lineEndOrNul(const char* bytes, size_t count) noexcept
{
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    const __m128i zeros = _mm_setzero_si128();
    for (; at + sizeof(__m128i) <= count; at += sizeof(__m128i)) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, feeds), _mm_cmpeq_epi8(chunk, zeros));
        if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(found)))
            return at + static_cast<size_t>(std::countr_zero(mask));
    }
#endif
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
    remote::ReadGate gate(_readGate);
    const std::lock_guard lock(gate);
    if (!_output)
        return nullptr;
    // Made before anything leaves the pipe, so that a failure here loses no output.
    nimcore::CBufferRef buffer = lineBuffer(size);
    char* const bytes = static_cast<char*>(buffer->getModifiablePtr());
    const size_t room = static_cast<size_t>(size) - 1;
    size_t length = 0;
    size_t nul = room; // where the first NUL was copied; room for none
    while (length < room) {
        if (_outputStart == _outputEnd && !fillOutput()) {
            if (length == 0) {
                _lineBuffer = nullptr;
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

// A buffer no one but the task holds is as good as a new one: the last line's is
// used again once its caller has let it go, so that reading costs no allocation per line.
nimcore::CBufferRef CRemoteTask::lineBuffer(long size)
{
    if (!_lineBuffer || _lineBuffer->getLength() != size || !_lineBuffer->isSolelyReferenced())
        _lineBuffer = new nimcore::CBuffer(size, false);
    return _lineBuffer;
}

bool CRemoteTask::fillOutput() noexcept
{
    while (!_outputEnded) {
        const ssize_t count = ::read(_pipe[0], _outputBuffer.get(), kOutputBufferSize);
        if (count > 0) {
            _outputStart = 0;
            _outputEnd = static_cast<size_t>(count);
            return true;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN) {
            pollfd ready[2] = { { _pipe[0], POLLIN, 0 }, { _closing.get(), POLLIN, 0 } };
            const int events = ::poll(ready, 2, -1);
            // Unless a closeTerminal() waits for this read: its stream is as good as closed.
            if ((events < 0 && errno == EINTR) || (events > 0 && ready[1].revents == 0))
                continue;
        }
        _outputEnded = true;
    }
    return false;
}

void CRemoteTask::write(const nimcore::CBufferRef& data)
{
    const long length = data->getLength();
    if (length == 0)
        return;
    CMonitor lock(_writeMutex);
    // A command that reads no input fills the terminal: closeTerminal() or its end ends the wait for room.
    if (!remote::writeFully(_ptyMaster, data->getBufferPtr(), static_cast<size_t>(length), { _closing.get(), _exited.get() }))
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
