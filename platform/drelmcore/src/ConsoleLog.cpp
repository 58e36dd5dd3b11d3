#include "drelm/drelmcore/ConsoleLog.h"

#include <mutex>
#include <syslog.h>
#include <utility>

namespace drelm {

namespace {

// Lines are written under the lock, so that a sink that has been replaced is never
// called afterwards (tests install sinks that refer to their own locals).
struct Console {
    std::mutex mutex;
    CFUtil::ConsoleSink sink;
};

// Never destroyed: threads that outlive main() (the reaper) may still log.
Console& console()
{
    static Console* instance = new Console;
    return *instance;
}

}  // namespace

void CFUtil::LogToConsole(const char* text)
{
    if (!text)
        return;
    Console& c = console();
    std::lock_guard lock(c.mutex);
    if (c.sink)
        c.sink(text);
    else
        syslog(LOG_NOTICE, "%s", text);
}

CFUtil::ConsoleSink CFUtil::setConsoleSink(ConsoleSink sink)
{
    Console& c = console();
    std::lock_guard lock(c.mutex);
    return std::exchange(c.sink, std::move(sink));
}

}  // namespace drelm
