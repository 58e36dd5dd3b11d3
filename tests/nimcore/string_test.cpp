/*
 * Tests CString: building it from C text, ranges and encoded input, then appending, comparing,
 * indexing and converting between null and empty. Text is held as UTF-8, and lengths and offsets
 * count bytes. Positions past the end and input that does not fit its encoding throw
 * CParamException.
 */
#include <gtest/gtest.h>

#include "drelm/nimcore/String.h"

using namespace nimcore;

TEST(String, ConstructionAndCopies)
{
    EXPECT_EQ(CString((const char*)nullptr).getLength(), 0u);
    EXPECT_EQ(CString(0).getLength(), 0u);
    // CSTR turns null into a null reference, whereas the constructor above gives an empty string.
    EXPECT_TRUE(CSTR(nullptr).isNull());
    // Length 0 stands for the whole text, not for none of it.
    EXPECT_EQ(CSTR("abc", 0)->getLength(), 3u);

    CString original("preflight");
    CString copy(original, kStringOptionDetached);
    EXPECT_TRUE(copy == original);
    // Equal text at different addresses: the detached copy has its own storage.
    EXPECT_NE(copy.getCharPtr(), original.getCharPtr());

    EXPECT_EQ(CString(original, 3, 0).str(), "flight");  // length 0: to the end
    EXPECT_EQ(CString(original, 0, 3).str(), "pre");
    EXPECT_EQ(CString(original, 9, 0).str(), "");
    // "preflight" has 9 bytes, so offset 9 is the valid empty end and 10 is past it. Below, 5 + 5
    // = 10 overruns as well.
    EXPECT_THROW(CString(original, 10, 0), CParamException);
    EXPECT_THROW(CString(original, 5, 5), CParamException);
}

TEST(String, LengthCountsBytes)
{
    CString s("h\xc3\xa9llo");  // é is two bytes
    EXPECT_EQ(s.getLength(), 6u);
    EXPECT_EQ(std::string(s.getUTF8Ptr()), "h\xc3\xa9llo");
}

TEST(String, Encodings)
{
    EXPECT_EQ(CString("caf\xc3\xa9", kStringEncodingUTF8).str(), "caf\xc3\xa9");
    // The single Latin-1 byte e9 is stored as the two UTF-8 bytes c3 a9.
    EXPECT_EQ(CString("caf\xe9", kStringEncodingISOLatin1).str(), "caf\xc3\xa9");
    EXPECT_EQ(CString("plain", kStringEncodingASCII).str(), "plain");
    EXPECT_EQ(CString(nullptr, kStringEncodingUTF8).getLength(), 0u);
    // The reported offset is where the bad sequence starts: the surrogate is refused at 0,
    // although its first byte alone could begin a valid character.
    struct Case {
        const char* text;
        uint32_t encoding;
        const char* mentions;
    } bad[] = {
        {"ab\xff", kStringEncodingUTF8, "byte 0xff at offset 2"},
        {"\xc3", kStringEncodingUTF8, "offset 0"},            // truncated sequence
        {"\xc0\xaf", kStringEncodingUTF8, "offset 0"},        // overlong
        {"\xed\xa0\x80", kStringEncodingUTF8, "offset 0"},    // surrogate
        {"caf\xe9", kStringEncodingASCII, "not ASCII: byte 0xe9 at offset 3"},
        {"x", 0x1234, "unsupported string encoding 0x00001234"},
    };
    for (const auto& c : bad) {
        try {
            CString s(c.text, c.encoding);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.mentions), std::string::npos) << e.getMessage();
        }
    }
}

TEST(String, AppendCompareAndIndex)
{
    CStringRef s = CSTR("ls");
    s->append(" ");
    s->append(*CSTR("-l"));
    // Appending null changes nothing, as the comparison below shows.
    s->append((const char*)nullptr);
    EXPECT_TRUE(*s == "ls -l");
    EXPECT_TRUE(*s == *CSTR("ls -l"));
    EXPECT_FALSE(*s == "ls");

    EXPECT_TRUE(s->beginsWith("ls"));
    EXPECT_TRUE(s->endsWith("-l"));
    EXPECT_FALSE(s->beginsWith("LS"));
    EXPECT_TRUE(s->beginsWith("LS", true));
    // The suffix is longer than the text, so comparing from the end would start before its first
    // byte.
    EXPECT_FALSE(s->endsWith("ls -l and more"));
    EXPECT_TRUE(s->beginsWith(""));

    EXPECT_EQ((*s)[0], 'l');
    EXPECT_EQ((*s)[5], '\0');  // the terminator
    EXPECT_THROW((*s)[6], CParamException);
    EXPECT_EQ(CString()[0], '\0');
}

TEST(String, NullAndEmptyConversions)
{
    EXPECT_TRUE(CString::emptyToNullString(CSTR("")).isNull());
    EXPECT_TRUE(CString::emptyToNullString(CStringRef()).isNull());
    EXPECT_EQ(CString::emptyToNullString(CSTR("x"))->str(), "x");
    EXPECT_EQ(CString::nullToEmptyString(CStringRef())->getLength(), 0u);
    CStringRef kept = CSTR("y");
    // Compares pointers: a reference that is not null comes back as the same object, not as a
    // copy.
    EXPECT_EQ(CString::nullToEmptyString(kept).get(), kept.get());
}
