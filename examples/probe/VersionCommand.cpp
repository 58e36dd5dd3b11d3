#include <cstdio>

#include "Commands.h"
#include "drelm/DrelmUtil.h"

int probe::version(Args)
{
    std::printf("DrelmUtilVersionNumber: %.1f\n", DrelmUtilVersionNumber);
    std::printf("DrelmUtilVersionString: %s", reinterpret_cast<const char*>(DrelmUtilVersionString));
    return 0;
}

namespace {
const probe::Command command{"version", "version                   the library's version data", probe::version};
}  // namespace
