#pragma once
// Failures of the launch that must still carry a number: a CParamException
// whose error number is what the hook reports.

#include "drelm/nimcore/Exception.h"

namespace drelm::remote {

template <class... Args> [[noreturn]] void throwParamWithError(long error, const char* format, const Args&... args)
{
    nimcore::CParamException e;
    e.init(0, error, "");
    e.concatMessage(format, args...);
    e.Throw();
}

} // namespace drelm::remote
