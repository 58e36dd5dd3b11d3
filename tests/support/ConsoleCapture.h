/*
 * Lets a test read what the code under test wrote to the console log, through a sink that copies
 * each line into a list under a mutex.
 */
#pragma once
// Collects the console log's lines while it lives, then puts the previous sink back.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drelm/drelmcore/ConsoleLog.h"

namespace testing_support {

class ConsoleCapture {
public:
    ConsoleCapture()
        : _previous(drelm::CFUtil::setConsoleSink([this](std::string_view line) {
            std::lock_guard lock(_mutex);
            _lines.emplace_back(line);
        }))
    {
    }
    // The installed sink holds `this`, so the object must stay where it is.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    ~ConsoleCapture() { drelm::CFUtil::setConsoleSink(std::move(_previous)); }

    std::vector<std::string> lines()
    {
        // Returns a copy, so the caller can go through it while other threads still log.
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    // Keep _mutex and _lines before _previous: members are built in this order, and initializing
    // _previous installs the sink that uses them.
    std::mutex _mutex;
    std::vector<std::string> _lines;
    drelm::CFUtil::ConsoleSink _previous;
};

}  // namespace testing_support
