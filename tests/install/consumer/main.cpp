// A program outside the tree, built against the installed headers and library.
// DRELM_EXPECTED_VERSION is the project's version, "MAJOR.MINOR".
#include <cstdio>
#include <string>
#include <string_view>

#include "drelm/DrelmUtil.h"
#include "drelm/nimcore/String.h"

int main()
{
    nimcore::CStringRef s = nimcore::CString::sprintf("%@ %.1f", nimcore::CSTR("version"), DrelmUtilVersionNumber);
    const std::string_view version = DRELM_EXPECTED_VERSION;
    if (s->str() != "version " + std::string(version))
        return 1;
    const std::string major(version.substr(0, version.find('.')));
    if (reinterpret_cast<const char*>(DrelmUtilVersionString)
        != "@(#)PROGRAM:DrelmUtil  PROJECT:DrelmUtil-" + major + "\n")
        return 2;
    std::puts(s->getCharPtr());
    return 0;
}
