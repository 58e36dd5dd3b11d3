/*
 * Prints the library's version number and string, both for the version command and for tour, which
 * calls probe::version itself.
 */
#include <cstdio>

#include "Commands.h"
#include "drelm/DrelmUtil.h"

int probe::version()
{
    std::printf("DrelmUtilVersionNumber: %.1f\n", DrelmUtilVersionNumber);
    std::printf("DrelmUtilVersionString: %s", reinterpret_cast<const char*>(DrelmUtilVersionString));
    return 0;
}

namespace {
const probe::Command command{"version", "the library's version data",
                             [](CLI::App&) -> probe::Action { return probe::version; }};
}  // namespace
