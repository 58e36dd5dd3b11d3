// The exception codec. Any text: the exception rebuilt from it has the kind,
// error number and message that scanf's "%lu,%ld," and the second comma give
// (strtoull and strtoll in base 10, a number out of range unreadable), or the
// fallback; the C string, string object and platform string forms agree. Any
// kind, error number and UTF-8 message: the text form is exactly
// "KIND,ERROR,MESSAGE" and rebuilds an equal exception that writes the same text.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FuzzCheck.h"
#include "drelm/CDOExceptionString.h"

namespace {

using drelm::CDOExceptionString;
using fuzz::shown;

struct Fields {
    uint64_t kind;
    int64_t error;
    std::string message;

    bool operator==(const Fields&) const = default;
};

const Fields kFallback { drelm::kUnreadableExceptionKind, 0, drelm::kUnreadableExceptionMessage };

Fields fieldsOf(const nimcore::CException& e)
{
    return { e.getKind(), e.getError(), e.getMessage() };
}

std::string described(const Fields& f)
{
    return std::to_string(f.kind) + " / " + std::to_string(f.error) + " / " + shown(f.message);
}

Fields expectedFrom(const char* text)
{
    char* end;
    errno = 0;
    const unsigned long long kind = std::strtoull(text, &end, 10);
    if (end == text || errno == ERANGE || *end != ',')
        return kFallback;
    const char* const errorText = end + 1;
    errno = 0;
    const long long error = std::strtoll(errorText, &end, 10);
    if (end == errorText || errno == ERANGE)
        return kFallback;
    const char* second = std::strchr(end, ',');
    if (!second)
        return kFallback;
    return { kind, error, second + 1 };
}

// Well-formed UTF-8 as Unicode defines it (no overlong forms, surrogates or code points past U+10FFFF).
bool isUTF8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
        const auto tail = [&](size_t k, unsigned lo, unsigned hi) { return i + k < s.size() && b(k) >= lo && b(k) <= hi; };
        size_t length;
        if (b(0) <= 0x7F)
            length = 1;
        else if (b(0) >= 0xC2 && b(0) <= 0xDF && tail(1, 0x80, 0xBF))
            length = 2;
        else if (b(0) == 0xE0 && tail(1, 0xA0, 0xBF) && tail(2, 0x80, 0xBF))
            length = 3;
        else if (((b(0) >= 0xE1 && b(0) <= 0xEC) || b(0) == 0xEE || b(0) == 0xEF) && tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF))
            length = 3;
        else if (b(0) == 0xED && tail(1, 0x80, 0x9F) && tail(2, 0x80, 0xBF))
            length = 3;
        else if (b(0) == 0xF0 && tail(1, 0x90, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF))
            length = 4;
        else if (b(0) >= 0xF1 && b(0) <= 0xF3 && tail(1, 0x80, 0xBF) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF))
            length = 4;
        else if (b(0) == 0xF4 && tail(1, 0x80, 0x8F) && tail(2, 0x80, 0xBF) && tail(3, 0x80, 0xBF))
            length = 4;
        else
            return false;
        i += length;
    }
    return true;
}

// The text form, or empty when the message is no UTF-8 and so cannot be written.
std::string textOf(const CDOExceptionString& e, const Fields& fields)
{
    try {
        const nimcore::CStringRef text = e.asCString();
        FUZZ_CHECK(text, "no text for " + described(fields) + " of type " + std::to_string(e.getType()));
        FUZZ_CHECK(isUTF8(fields.message), "a text for the non-UTF-8 message " + shown(fields.message));
        return text->str();
    } catch (const nimcore::CParamException& e) {
        FUZZ_CHECK(!isUTF8(fields.message), "no text for " + described(fields) + ": " + e.getMessage());
        return {};
    }
}

void checkReading(const std::string& bytes)
{
    const char* const text = bytes.c_str();
    const Fields expected = expectedFrom(text);
    const CDOExceptionString fromChars(text);
    FUZZ_CHECK(fieldsOf(fromChars) == expected,
        shown(text) + " gives " + described(fieldsOf(fromChars)) + ", expected " + described(expected));
    const CDOExceptionString fromString(nimcore::CSTR(text));
    FUZZ_CHECK(fieldsOf(fromString) == expected, shown(text) + " as a string object gives " + described(fieldsOf(fromString)));
    // A platform string of bytes that are no UTF-8 has no text to read.
    const host::CPlatformString platform(bytes);
    const CDOExceptionString fromPlatform(&platform);
    const Fields expectedFromPlatform = isUTF8(text) ? expected : kFallback;
    FUZZ_CHECK(fieldsOf(fromPlatform) == expectedFromPlatform,
        shown(bytes) + " as a platform string gives " + described(fieldsOf(fromPlatform)));

    // What was rebuilt can be passed on: it writes its fields again.
    const std::string again = textOf(fromChars, expected);
    FUZZ_CHECK(again.empty() || again == std::to_string(expected.kind) + "," + std::to_string(expected.error) + "," + expected.message,
        shown(text) + " is written again as " + shown(again));
}

void checkRoundTrip(const Fields& fields)
{
    nimcore::CException original(nimcore::kParamExceptionType);
    original.init(fields.kind, static_cast<long>(fields.error), fields.message.c_str());
    const CDOExceptionString wrapped(original);
    const std::string text = textOf(wrapped, fields);
    if (text.empty())
        return;
    const std::string expected = std::to_string(fields.kind) + "," + std::to_string(fields.error) + "," + fields.message;
    FUZZ_CHECK(text == expected, described(fields) + " is written as " + shown(text));

    const CDOExceptionString rebuilt(text.c_str());
    FUZZ_CHECK(fieldsOf(rebuilt) == fields, shown(text) + " rebuilds " + described(fieldsOf(rebuilt)));
    FUZZ_CHECK(textOf(rebuilt, fields) == text, shown(text) + " is not written again as itself");

    const auto platform = wrapped.asNSString();
    FUZZ_CHECK(platform, "no platform string for " + described(fields));
    const CDOExceptionString fromPlatform(platform.get());
    FUZZ_CHECK(fieldsOf(fromPlatform) == fields, shown(text) + " as a platform string rebuilds " + described(fieldsOf(fromPlatform)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(fuzz::asText(data, size));
    checkReading(bytes);
    // The same bytes as a kind, an error number and a message.
    if (size >= 16) {
        Fields fields;
        std::memcpy(&fields.kind, data, 8);
        std::memcpy(&fields.error, data + 8, 8);
        fields.message = bytes.substr(16).c_str();
        checkRoundTrip(fields);
    }
    return 0;
}
