#pragma once
// The console log: syslog by default, or a sink that tests and callers install.

#include <functional>
#include <string_view>

#include "drelm/nimcore/Export.h"

namespace drelm {

class DRELM_EXPORT CFUtil {
public:
    using ConsoleSink = std::function<void(std::string_view)>;

    // Writes `text` as one line (a null text writes nothing). Thread-safe.
    static void LogToConsole(const char* text);

    // Sends every later line to `sink` (an empty one restores syslog) and returns
    // the previous sink. Once it returns, the previous sink is no longer called.
    // A sink must not log itself.
    static ConsoleSink setConsoleSink(ConsoleSink sink);
};

}  // namespace drelm
