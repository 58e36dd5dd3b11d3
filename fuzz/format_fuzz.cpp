// Arbitrary format texts against a fixed set of arguments: every outcome must be
// a text or a CParamException, never a crash or a read past an argument.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "drelm/nimcore/String.h"

namespace {

// Widths of thousands only make long texts; they find nothing and slow the search.
bool hasLongNumber(const std::string& s)
{
    int run = 0;
    for (unsigned char c : s) {
        run = std::isdigit(c) ? run + 1 : 0;
        if (run > 3)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string format(reinterpret_cast<const char*>(data), size);
    if (hasLongNumber(format))
        return 0;
    static const nimcore::CStringRef word = nimcore::CSTR("word");
    try {
        (void)nimcore::formatText(format.c_str(), 42, "text", word, 2.5, 7u);
    } catch (const nimcore::CParamException&) {
    }
    return 0;
}
