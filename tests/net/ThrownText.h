#pragma once
// What a call throws, as "TYPE MESSAGE", so that tables can hold the expected text.

#include <functional>
#include <string>

#include "drelm/nimcore/Exception.h"

namespace net_support {

inline std::string thrownText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const nimcore::CException& e) {
        return std::to_string(e.getType()) + " " + e.getMessage();
    }
    return "no exception";
}

}  // namespace net_support
