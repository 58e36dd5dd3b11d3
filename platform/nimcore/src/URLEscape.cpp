/*
 * Classifies all 256 byte values in a table built at compile time, and encodes and decodes by
 * looking bytes up in it. Path encoding takes raw bytes and escapes whatever is not literal in a
 * segment; escapeText() takes text that may already be a URL and escapes far less. Both write
 * upper-case hex digits.
 */
#include "URLEscape.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace nimcore::url {
namespace {

// Bytes such as "/", "?", "#", "[", "]" and "%" have neither flag: a segment must escape them,
// while escapeText() leaves them alone unless asked.
enum : uint8_t {
    kSegment = 1,  // a literal pchar: unreserved, sub-delims, ":" and "@"
    kIllegal = 2,  // never literal in a URL
};

constexpr std::array<uint8_t, 256> makeTable()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || std::string_view("-._~!$&'()*+,;=:@").find(char(c)) != std::string_view::npos)
            t[c] |= kSegment;
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos)
            t[c] |= kIllegal;
    }
    return t;
}

constexpr std::array<uint8_t, 256> kTable = makeTable();
constexpr char kHex[] = "0123456789ABCDEF";

// "%" is not literal here, so a raw name "%41" becomes "%2541" and decodes back to itself.
bool literalInPath(unsigned char c, bool keepSlash) noexcept
{
    return (kTable[c] & kSegment) || (keepSlash && c == '/');
}

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool escapeAt(std::string_view text, size_t i) noexcept
{
    // The length test comes before the digits are read, so a "%4" at the end is no escape.
    return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

void appendEscape(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

std::bitset<256> byteSet(std::string_view bytes) noexcept
{
    std::bitset<256> set;
    for (unsigned char c : bytes)
        set.set(c);
    return set;
}

}  // namespace

size_t encodedPathSize(std::string_view bytes, bool keepSlash) noexcept
{
    size_t size = bytes.size();
    // An escape puts three bytes in place of one: "a b" goes from 3 to 5.
    for (unsigned char c : bytes)
        if (!literalInPath(c, keepSlash))
            size += 2;
    return size;
}

void appendEncodedPath(std::string& out, std::string_view bytes, bool keepSlash)
{
    // Literal runs are appended whole: most names need no escape at all.
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = bytes[i];
        if (!literalInPath(c, keepSlash)) {
            out.append(bytes.substr(start, i - start));
            appendEscape(out, c);
            start = i + 1;
        }
    }
    out.append(bytes.substr(start));
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (escapeAt(text, i)) {
            // "%2F" gives 2 << 4 | 15 = 47, the slash. Output is not scanned again, so "%2541"
            // yields "%41" and not "A".
            out += char(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string escapeText(std::string_view text, std::string_view leaveUnescaped, std::string_view toEscape)
{
    const std::bitset<256> leave = byteSet(leaveUnescaped);
    const std::bitset<256> extra = byteSet(toEscape);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        // Tested first, so an existing escape survives even with "%" in `toEscape`; a lone "%"
        // would then become "%25".
        if (escapeAt(text, i)) {
            out.append(text.substr(i, 3));
            i += 2;
        } else if (!leave[c] && ((kTable[c] & kIllegal) || extra[c])) {
            appendEscape(out, c);
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace nimcore::url
