#include "except/ExceptionTextHead.h"

#include <cstring>
#include <limits>

namespace drelm::except {
namespace {

// scanf's white space in the C locale, whatever locale the process runs under.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A sign and decimal digits after white space; the magnitude must fit 64 bits.
struct Number {
    bool negative;
    uint64_t magnitude;
};

std::optional<Number> readNumber(const char*& p)
{
    while (isSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return std::nullopt;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(*p - '0'), &magnitude))
            return std::nullopt;
    }
    return Number{negative, magnitude};
}

std::optional<uint64_t> readUnsigned(const char*& p)
{
    const auto n = readNumber(p);
    if (!n)
        return std::nullopt;
    return n->negative ? uint64_t(0) - n->magnitude : n->magnitude;
}

std::optional<int64_t> readSigned(const char*& p)
{
    const auto n = readNumber(p);
    if (!n)
        return std::nullopt;
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max();
    if (n->magnitude > largest + n->negative)
        return std::nullopt;
    // Through uint64_t, so that the most negative number needs no overflowing negation.
    return static_cast<int64_t>(n->negative ? uint64_t(0) - n->magnitude : n->magnitude);
}

}  // namespace

std::optional<ExceptionTextHead> readExceptionTextHead(const char* text)
{
    const char* p = text;
    const auto kind = readUnsigned(p);
    if (!kind || *p != ',')
        return std::nullopt;
    ++p;
    const auto error = readSigned(p);
    if (!error)
        return std::nullopt;
    // Neither number holds a comma, so the next comma is the text's second one.
    const char* second = std::strchr(p, ',');
    if (!second)
        return std::nullopt;
    return ExceptionTextHead{*kind, *error, second + 1};
}

}  // namespace drelm::except
