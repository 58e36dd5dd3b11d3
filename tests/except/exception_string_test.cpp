/*
 * Checks the text form of an exception, "kind,error,message", in both directions: an exception is
 * written to it, and a text is read back into fields. Two tables drive the main cases, one of
 * exceptions that must survive the round trip and one of other texts that either parse or give one
 * fixed fallback. The later tests cover null input, copying, throwing and the way through a
 * platform string. expectFields() does the comparing and leaves out the type, which is checked
 * apart where it matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "drelm/CDOExceptionString.h"
#include "drelm/host/PlatformString.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"

using namespace drelm;
using nimcore::CException;

namespace {

constexpr uint64_t kFallbackKind = 18446744073676062976ull;
constexpr const char* kFallbackMessage = "could not reconstruct original exception";

struct Fields {
    uint64_t kind;
    int64_t error;
    std::string message;
};

void expectFields(const CException& e, const Fields& want)
{
    EXPECT_EQ(e.getKind(), want.kind);
    EXPECT_EQ(e.getError(), want.error);
    EXPECT_EQ(e.getMessage(), want.message);
}

std::string textOf(const CDOExceptionString& e)
{
    // A null string becomes a visible word, so a missing text shows up in a failed comparison and
    // str() is not called on it.
    const nimcore::CStringRef text = e.asCString();
    return text ? text->str() : "(null)";
}

struct TextRow {
    Fields fields;
    const char* text;
};

const TextRow kTextRows[] = {
    {{3, -2, "disk full, retry"}, "3,-2,disk full, retry"},
    {{0, 0, ""}, "0,0,"},
    {{kFallbackKind, 0, kFallbackMessage}, "18446744073676062976,0,could not reconstruct original exception"},
    {{std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(), "ü, ß"},
     "18446744073709551615,-9223372036854775808,ü, ß"},
};

TEST(ExceptionStringText, WritesTheFieldsAndRebuildsThem)
{
    for (const auto& row : kTextRows) {
        SCOPED_TRACE(row.text);
        CException original(nimcore::kParamExceptionType);
        original.init(row.fields.kind, row.fields.error, row.fields.message.c_str());
        EXPECT_EQ(textOf(CDOExceptionString(original)), row.text);

        const CDOExceptionString rebuilt(row.text);
        expectFields(rebuilt, row.fields);
        // Relayed on: the rebuilt exception writes the same text again.
        EXPECT_EQ(textOf(rebuilt), row.text);
    }
}

struct ReadRow {
    const char* text;
    Fields fields;
};

const Fields kFallback{kFallbackKind, 0, kFallbackMessage};

// Only the first two commas separate, so "7,-1,a,b,c" keeps "a,b,c" as its message, and "12,5"
// without a second comma falls back. Blanks and a sign may stand before a number, but the comma
// must follow the kind's last digit: "12, 5,x" is read, "12 ,5,x" is not.
const ReadRow kReadRows[] = {
    {"abc", kFallback},
    {"12", kFallback},
    {"12,5", kFallback},
    {"12, 5,x", {12, 5, "x"}},
    {"7,-1,a,b,c", {7, -1, "a,b,c"}},
    {"7,-1,", {7, -1, ""}},
    {"", kFallback},
    {"12 ,5,x", kFallback},
    {",5,x", kFallback},
    {"\t+12,\n-5,x", {12, -5, "x"}},
    // A minus on the kind wraps as strtoul does.
    {"-1,0,m", {std::numeric_limits<uint64_t>::max(), 0, "m"}},
    // Whatever stands between the error number and the next comma is passed over.
    {"12,5x,m", {12, 5, "m"}},
    // Numbers that do not fit 64 bits.
    {"18446744073709551616,0,m", kFallback},
    {"99999999999999999999999,0,m", kFallback},
    {"1,9223372036854775808,m", kFallback},
    {"1,-9223372036854775809,m", kFallback},
    {"1,9223372036854775807,m", {1, std::numeric_limits<int64_t>::max(), "m"}},
    {"-18446744073709551616,0,m", kFallback},
};

TEST(ExceptionStringText, ReadsOtherTextsOrGivesTheFallback)
{
    for (const auto& row : kReadRows) {
        SCOPED_TRACE(row.text);
        const CDOExceptionString e(row.text);
        expectFields(e, row.fields);
        EXPECT_NE(e.getType(), nimcore::kExceptionUnset);
    }
}

TEST(ExceptionStringText, NullTextsLeaveTheDefault)
{
    const CDOExceptionString defaults;
    // The casts choose the constructor; a bare nullptr would fit both pointer types and not
    // compile.
    const CDOExceptionString nullText(static_cast<const char*>(nullptr));
    const CDOExceptionString nullString{nimcore::CStringRef()};
    const CDOExceptionString nullPlatform(static_cast<const host::CPlatformString*>(nullptr));
    for (const CDOExceptionString* e : {&defaults, &nullText, &nullString, &nullPlatform}) {
        EXPECT_EQ(e->getType(), nimcore::kExceptionUnset);
        expectFields(*e, {0, 0, ""});
        EXPECT_TRUE(e->asCString().isNull());
        EXPECT_EQ(e->asNSString(), nullptr);
    }
}

TEST(ExceptionStringText, InitFromNullChangesNothing)
{
    // Starts from fields that are set, since defaults could not show whether null resets them.
    CDOExceptionString e("4,2,kept");
    e.initFromString(nullptr);
    expectFields(e, {4, 2, "kept"});
}

TEST(ExceptionStringText, ReadsAStringObject)
{
    const CDOExceptionString e(nimcore::CSTR("9,-3,from a string"));
    expectFields(e, {9, -3, "from a string"});
}

TEST(ExceptionStringText, CopyKeepsTypeAndFields)
{
    CException original(nimcore::kSystemCallExceptionType, 13);
    original.concatMessage("open(%s) failed", "/x");
    const CDOExceptionString copy(original);
    // The type has to be compared on the copy itself, as the text has no place for it.
    EXPECT_EQ(copy.getType(), nimcore::kSystemCallExceptionType);
    expectFields(copy, {0, 13, "open(/x) failed"});
    EXPECT_EQ(textOf(copy), "0,13,open(/x) failed");
}

TEST(ExceptionStringText, ThrowRaisesTheCodec)
{
    const CDOExceptionString e("5,6,thrown");
    try {
        // The handler names the derived class, so an exception thrown as its base would not be
        // caught here and the test would fail.
        e.Throw();
    } catch (const CDOExceptionString& caught) {
        expectFields(caught, {5, 6, "thrown"});
        return;
    }
    FAIL() << "Throw() raised no CDOExceptionString";
}

TEST(ExceptionStringPlatform, RelaysThroughAPlatformString)
{
    const CDOExceptionString original("3,-2,disk full, retry");
    const auto platform = original.asNSString();
    ASSERT_NE(platform, nullptr);
    EXPECT_STREQ(platform->UTF8String(), "3,-2,disk full, retry");

    const CDOExceptionString rebuilt(platform.get());
    expectFields(rebuilt, {3, -2, "disk full, retry"});
}

TEST(ExceptionStringPlatform, AStringWithoutUTF8FormGivesTheFallback)
{
    // The byte 0xff occurs in no UTF-8 text. The readable 3 and -2 before it are not kept: the
    // whole text gives the fallback.
    const host::CPlatformString broken("3,-2,\xff");
    const CDOExceptionString e(&broken);
    expectFields(e, kFallback);
}

TEST(ExceptionStringPlatform, AMessageThatIsNotUTF8CannotBeWritten)
{
    CException original(nimcore::kParamExceptionType);
    // The space after \xff matters, as a hex digit there would be read as part of the escape.
    // Unlike reading, writing has no fallback here and throws.
    original.init(1, 2, "bad \xff byte");
    EXPECT_THROW(CDOExceptionString(original).asCString(), nimcore::CParamException);
}

}  // namespace
