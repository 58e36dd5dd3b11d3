#pragma once
// Reading the "KIND,ERROR," head of an exception's text form.

#include <cstdint>
#include <optional>

#include "drelm/nimcore/Exception.h"

namespace drelm::except {

struct ExceptionTextHead {
    nimcore::ExceptionKind kind;
    int64_t error;
    const char* message;  // inside the text read: what follows its second comma
};

// The head under the rules of scanf's "%lu,%ld," (white space before each
// number skipped, a sign accepted, a minus on the kind wrapping as strtoul
// does), but a number that does not fit 64 bits is unreadable, not undefined.
// Empty when the head cannot be read or the text holds no second comma.
std::optional<ExceptionTextHead> readExceptionTextHead(const char* text);

}  // namespace drelm::except
