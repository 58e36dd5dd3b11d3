/*
 * Writes IPv4 and IPv6 addresses as text straight into the caller's buffer, each writer returning
 * the end it reached. The IPv6 writer first finds the zero run to shorten, then goes through the
 * words from left to right, leaving an embedded IPv4 tail to the dotted-quad writer.
 */
#include "AddressText.h"

#include <charconv>
#include <cstdint>

namespace drelm::net {

namespace {

char* writeDottedQuad(const unsigned char* bytes, char* out) noexcept
{
    for (int i = 0; i < 4; ++i) {
        if (i)
            *out++ = '.';
        out = std::to_chars(out, out + 3, bytes[i]).ptr;
    }
    return out;
}

}  // namespace

char* writeIPv4Text(const in_addr& address, char* out) noexcept
{
    return writeDottedQuad(reinterpret_cast<const unsigned char*>(&address.s_addr), out);
}

char* writeIPv6Text(const in6_addr& address, char* out) noexcept
{
    const unsigned char* const bytes = address.s6_addr;
    uint16_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // The longest run of zero words is "::", the first of equal ones; a single zero stays "0".
    int runStart = -1;
    int runLength = 0;
    for (int i = 0; i < 8;) {
        int end = i;
        while (end < 8 && words[end] == 0)
            ++end;
        // Strictly longer, so the first of equal runs wins: 2001:db8:0:0:1:0:0:1 becomes
        // 2001:db8::1:0:0:1.
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    if (runLength < 2)
        runStart = -1;
    for (int i = 0; i < 8; ++i) {
        if (runStart >= 0 && i >= runStart && i < runStart + runLength) {
            if (i == runStart)
                *out++ = ':';
            continue;
        }
        if (i)
            *out++ = ':';
        // IPv4-compatible and IPv4-mapped addresses end in their dotted quad.
        if (i == 6 && runStart == 0 && (runLength == 6 || (runLength == 5 && words[5] == 0xFFFF)))
            return writeDottedQuad(bytes + 12, out);
        out = std::to_chars(out, out + 4, words[i], 16).ptr;
    }
    // The run wrote one colon and the word after it writes the other; a run that reaches the end
    // has no such word, so "1::" gets its second colon here.
    if (runStart >= 0 && runStart + runLength == 8)
        *out++ = ':';
    return out;
}

}  // namespace drelm::net
