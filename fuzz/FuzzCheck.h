#pragma once
// What the targets share: a property that does not hold prints what was
// expected and aborts, which libFuzzer reports as a crash with the input that
// caused it; texts are shown with their bytes escaped.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string shown(std::string_view bytes)
{
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text + "\"";
}

[[noreturn]] inline void fail(const char* property, const std::string& detail)
{
    std::fprintf(stderr, "\n*** property failed: %s\n*** %s\n", property, detail.c_str());
    std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

}  // namespace fuzz

// The detail is built only when the property fails.
#define FUZZ_CHECK(property, detail)                \
    do {                                            \
        if (!(property))                            \
            ::fuzz::fail(#property, (detail));      \
    } while (0)
