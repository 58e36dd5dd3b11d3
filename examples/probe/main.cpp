#include <cstdio>

#include "drelm/DrelmUtil.h"

int main()
{
    std::printf("%s%.1f\n", reinterpret_cast<const char*>(DrelmUtilVersionString), DrelmUtilVersionNumber);
}
