// A program outside the tree, built against the installed headers and library.
#include <cstdio>
#include <cstring>

#include "drelm/DrelmUtil.h"
#include "nimcore/String.h"

int main()
{
    nimcore::CStringRef s = nimcore::CString::sprintf("%@ %.1f", nimcore::CSTR("version"), DrelmUtilVersionNumber);
    if (s->str() != "version 303.0")
        return 1;
    if (std::strcmp(reinterpret_cast<const char*>(DrelmUtilVersionString),
                    "@(#)PROGRAM:DrelmUtil  PROJECT:DrelmUtil-303\n") != 0)
        return 2;
    std::puts(s->getCharPtr());
    return 0;
}
