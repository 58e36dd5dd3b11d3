/*
 * Compares formatText's output with the expected text for printf conversions and for %@, which
 * takes a string object, then checks that formats and arguments that do not match throw
 * CParamException. Both tests walk a table. The first formats while the table is built; the second
 * stores lambdas so that each throw happens inside the loop's try block.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "drelm/nimcore/String.h"

using namespace nimcore;

TEST(Format, ConversionsMatchPrintf)
{
    const CStringRef host = CSTR("10.0.0.7");
    // %@ takes a reference, the object itself or its getStringRef(), and prints (null) for a null
    // reference. The h lengths narrow as in C: 300 - 256 gives 44 and 70000 - 65536 gives 4464. A
    // star reads width or precision from the arguments, so 4 and 1 print three spaces and a 1.
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {formatText("%@.%@", CSTR("render"), host), "render.10.0.0.7"},
        {formatText("ssh %@-t %@@%@", CSTR(" "), CSTR("u"), host), "ssh  -t u@10.0.0.7"},
        {formatText("%s and %@", "text", *host), "text and 10.0.0.7"},
        {formatText("%@", host->getStringRef()), "10.0.0.7"},
        {formatText("tcp://[%s]:%u", "::1", 22u), "tcp://[::1]:22"},
        {formatText("%lu,%ld,%@", 18446744073676062976ull, -2l, CSTR("a,b")), "18446744073676062976,-2,a,b"},
        {formatText("%02X%c", (unsigned char)0x0a, ':'), "0A:"},
        {formatText("%d|%5d|%-3d|%x|%o", -1, 42, 7, 255, 8), "-1|   42|7  |ff|10"},
        {formatText("%hhu %hd", 300, 70000), "44 4464"},
        {formatText("%.2f %g", 2.5, 0.5f), "2.50 0.5"},
        {formatText("%*d|%.*s", 4, 1, 2, "abc"), "   1|ab"},
        {formatText("100%% %s", (const char*)nullptr), "100% (null)"},
        {formatText("%@", CStringRef()), "(null)"},
        {formatText("no conversions"), "no conversions"},
        // Long output is not cut.
        {formatText("%s", std::string(300, 'x')), std::string(300, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(Format, MismatchedArgumentsAreClearErrors)
{
    struct Case {
        std::function<void()> call;
        // Offsets count from the start of the format and point at the percent sign, which is 4 in
        // "abc %".
        const char* mentions;
    } cases[] = {
        {[] { formatText("%d", "text"); }, "is a C text, expected an integer"},
        {[] { formatText("%s", 5); }, "is a signed integer, expected a C text"},
        {[] { formatText("%@", "text"); }, "expected a string object"},
        {[] { formatText("%f", 1); }, "expected a floating-point number"},
        {[] { formatText("%d %d", 1); }, "needs argument 2 but only 1 given"},
        {[] { formatText("%d", 1, 2); }, "1 argument(s) used but 2 given"},
        {[] { formatText("%k", 1); }, "unknown conversion 'k' at offset 0"},
        {[] { formatText("%n", 1); }, "unknown conversion 'n'"},
        {[] { formatText("abc %", 1); }, "incomplete conversion at offset 4"},
        {[] { formatText("%ls", "x"); }, "wide texts are not supported"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception; expected one mentioning " << c.mentions;
        } catch (const CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.mentions), std::string::npos) << e.getMessage();
            EXPECT_EQ(std::string(e.getMessage()).rfind("format \"", 0), 0u) << "names the format: " << e.getMessage();
        }
    }
    // A null format has no text to quote, and it raises a different class from the mismatches
    // above.
    EXPECT_THROW(formatText(nullptr), CNullPointerException);
}
