#include <gtest/gtest.h>

#include <cerrno>

#include "nimcore/String.h"

using namespace nimcore;

TEST(Exception, ThrowRaisesTheDynamicType)
{
    const CParamException param("bad value");
    const CException& asBase = param;
    EXPECT_THROW(asBase.Throw(), CParamException);

    const CNullPointerException null("Error: url is null!");
    const CException& nullBase = null;
    try {
        nullBase.Throw();
    } catch (const CNullPointerException& e) {
        EXPECT_EQ(e.getType(), kNullPointerExceptionType);
        EXPECT_STREQ(e.getMessage(), "Error: url is null!");
    }
    EXPECT_THROW(CException(kSystemCallExceptionType, EACCES).Throw(), CException);
}

TEST(Exception, KeepsTypeKindErrorAndMessage)
{
    CException e(kLaunchExceptionType, ENOENT);
    e.concatMessage("failed to launch'");
    EXPECT_EQ(e.getType(), kLaunchExceptionType);
    EXPECT_EQ(e.getError(), ENOENT);
    EXPECT_STREQ(e.getMessage(), "failed to launch'");

    CException copy(e);
    copy.init(CExceptionData{18446744073676062976ull, -2, "disk full, retry"});
    EXPECT_EQ(copy.getType(), kLaunchExceptionType);
    EXPECT_EQ(copy.getKind(), 18446744073676062976ull);
    EXPECT_EQ(copy.getError(), -2);
    EXPECT_STREQ(copy.getMessage(), "disk full, retry");
    EXPECT_STREQ(e.getMessage(), "failed to launch'") << "a copy is independent";

    copy.init(3, 0, nullptr);
    EXPECT_STREQ(copy.getMessage(), "");
}

TEST(Exception, MessagesAreFormattedAndAppended)
{
    CParamException e;
    e.concatMessage("server address %s couldn't be parsed", "tcp://name:80");
    e.concatMessage(" (%@, %d)", CSTR("again"), 2);
    EXPECT_STREQ(e.getMessage(), "server address tcp://name:80 couldn't be parsed (again, 2)");
    EXPECT_STREQ(e.what(), e.getMessage());
    EXPECT_EQ(e.getType(), kParamExceptionType);

    try {
        throwSystem(kSystemCallExceptionType, EMFILE, "pipe failed'");
    } catch (const CException& s) {
        EXPECT_EQ(s.getType(), kSystemCallExceptionType);
        EXPECT_EQ(s.getError(), EMFILE);
        EXPECT_STREQ(s.getMessage(), "pipe failed'");
    }
}
