/*
 * Checks that CException and its subclasses keep a type, an error number and a message, and that
 * Throw raises the object's real class. The init cases go through both overloads by way of a table
 * of function pointers, and the result is compared with the CExceptionData that went in. init
 * replaces kind, error and message, but it sets the type only where none was given.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"

using namespace nimcore;

TEST(Exception, ThrowRaisesTheDynamicType)
{
    const CParamException param("bad value");
    const CException& asBase = param;
    // A plain throw of asBase would copy just the CException part, because throw goes by the
    // static type.
    EXPECT_THROW(asBase.Throw(), CParamException);

    const CNullPointerException null("Error: url is null!");
    const CException& nullBase = null;
    try {
        nullBase.Throw();
    } catch (const CNullPointerException& e) {
        EXPECT_EQ(e.getType(), kNullPointerExceptionType);
        EXPECT_STREQ(e.getMessage(), "Error: url is null!");
    }
    // The type field and the C++ class are separate: a system call type still travels as a plain
    // CException.
    EXPECT_THROW(CException(kSystemCallExceptionType, EACCES).Throw(), CException);
}

TEST(Exception, KeepsTypeErrorAndMessage)
{
    CException e(kLaunchExceptionType, ENOENT);
    e.concatMessage("failed to launch'");
    EXPECT_EQ(e.getType(), kLaunchExceptionType);
    EXPECT_EQ(e.getError(), ENOENT);
    EXPECT_STREQ(e.getMessage(), "failed to launch'");
}

namespace {

// Both ways of setting the fields, so that every case runs through each.
void initRecord(CException& e, const CExceptionData& data) { e.init(data); }
void initFields(CException& e, const CExceptionData& data) { e.init(data.kind, data.error, data.message); }
constexpr void (*kInits[])(CException&, const CExceptionData&) = {initRecord, initFields};

// Leaves the type to the callers, since it depends on how the exception was built.
void expectData(const CException& e, const CExceptionData& data)
{
    EXPECT_EQ(e.getKind(), data.kind);
    EXPECT_EQ(e.getError(), data.error);
    EXPECT_STREQ(e.getMessage(), data.message);
}

}  // namespace

TEST(Exception, InitGivesAnUntypedExceptionTheTransportedType)
{
    const CExceptionData relayed{7, -1, "relayed"};
    for (auto init : kInits) {
        CException e;
        ASSERT_EQ(e.getType(), kExceptionUnset);
        init(e, relayed);
        EXPECT_EQ(e.getType(), kTransportedExceptionType);
        expectData(e, relayed);
    }
}

TEST(Exception, InitKeepsATypeAlreadyGivenAndSetsTheFields)
{
    // A kind above the signed range, as the fallback kind is.
    const CExceptionData relayed{18446744073676062976ull, -2, "disk full, retry"};
    for (auto init : kInits) {
        for (ExceptionType type : {kParamExceptionType, kNullPointerExceptionType, kSystemCallExceptionType,
                                   kLaunchExceptionType}) {
            SCOPED_TRACE(type);
            // Starts with error 5 so that the -2 found afterwards must have come from init.
            CException e(type, 5);
            init(e, relayed);
            EXPECT_EQ(e.getType(), type);
            expectData(e, relayed);
        }
    }
}

TEST(Exception, InitChangesOnlyThisCopyAndTakesANullMessageAsEmpty)
{
    CException e(kLaunchExceptionType, ENOENT);
    e.concatMessage("failed to launch'");
    CException copy(e);
    // A message buffer shared with e would now read "relayed" there too.
    copy.init(CExceptionData{7, -1, "relayed"});
    EXPECT_STREQ(e.getMessage(), "failed to launch'") << "a copy is independent";

    // Null has to clear the "relayed" left by the previous init, not keep it.
    copy.init(3, 0, nullptr);
    EXPECT_STREQ(copy.getMessage(), "");
}

TEST(Exception, MessagesAreFormattedAndAppended)
{
    CParamException e;
    e.concatMessage("server address %s couldn't be parsed", "tcp://name:80");
    // Appends to the text already there; %@ takes a string object where %s takes C text.
    e.concatMessage(" (%@, %d)", CSTR("again"), 2);
    EXPECT_STREQ(e.getMessage(), "server address tcp://name:80 couldn't be parsed (again, 2)");
    EXPECT_STREQ(e.what(), e.getMessage());
    EXPECT_EQ(e.getType(), kParamExceptionType);

    try {
        throwSystem(kSystemCallExceptionType, EMFILE, "pipe failed'");
    } catch (const CException& s) {
        EXPECT_EQ(s.getType(), kSystemCallExceptionType);
        EXPECT_EQ(s.getError(), EMFILE);
        // The message is the given text alone; the error number stays in its own field.
        EXPECT_STREQ(s.getMessage(), "pipe failed'");
    }
}
