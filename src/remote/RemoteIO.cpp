#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "drelm/CMonitor.h"
#include "drelm/CRemoteTask.h"

namespace drelm {

nimcore::CBufferRef CRemoteTask::read(long& size)
{
    // fgets takes an int; a capacity of 1 holds no byte and would return empty lines for ever.
    if (size < 2 || size > INT_MAX)
        nimcore::throwParam("read capacity %ld cannot be used: expected 2 to %d bytes", size, INT_MAX);
    CMonitor lock(_mutex);
    if (!_output)
        return nullptr;
    nimcore::CBufferRef buffer(new nimcore::CBuffer(size, false));
    char* bytes = static_cast<char*>(buffer->getModifiablePtr());
    while (!::fgets(bytes, static_cast<int>(size), _output)) {
        if (::ferror(_output) && errno == EINTR) {
            ::clearerr(_output);
            continue;
        }
        size = 0;
        return nullptr;
    }
    size = static_cast<long>(std::strlen(bytes));
    return buffer;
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
