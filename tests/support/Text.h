#pragma once

#include <string>

#include "drelm/nimcore/String.h"

namespace testing_support {

// A string's text for comparisons and messages, "(null)" for a null reference.
inline std::string text(const nimcore::CStringRef& s)
{
    return s ? s->str() : "(null)";
}

}  // namespace testing_support
