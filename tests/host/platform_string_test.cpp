/*
 * Checks that a platform string gives back the UTF-8 text it was made from, and that a null source
 * or invalid bytes end in CPlatformException.
 */
#include <gtest/gtest.h>

#include "drelm/host/PlatformString.h"
#include "drelm/nimcore/String.h"

using host::CPlatformException;
using host::CPlatformString;

namespace {

TEST(PlatformString, MadeFromAFoundationStringGivesItsText)
{
    const nimcore::CStringRef text = nimcore::CSTR("gr\xc3\xbc\xc3\x9f, 1,2");
    const auto copy = CPlatformString::stringWithString(text->getStringRef());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->UTF8String(), "gr\xc3\xbc\xc3\x9f, 1,2");
}

TEST(PlatformString, MadeFromNullIsAnError)
{
    EXPECT_THROW(CPlatformString::stringWithString(nullptr), CPlatformException);
}

TEST(PlatformString, BytesThatAreNoUTF8HaveNoUTF8Form)
{
    // In turn: a byte UTF-8 never uses, a two-byte sequence cut short, an encoded surrogate, and
    // an overlong form of the slash.
    for (const char* bytes : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        // Construction must accept the bytes; the error is due only when UTF8String() is called.
        const CPlatformString s(bytes);
        try {
            s.UTF8String();
            ADD_FAILURE() << "UTF8String() accepted invalid bytes";
        } catch (const CPlatformException& e) {
            EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
