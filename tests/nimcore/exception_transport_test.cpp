/*
 * Runs both init overloads on an untyped exception, which becomes kTransportedExceptionType, and
 * on typed ones, which keep their type.
 */
#include <gtest/gtest.h>

#include "nimcore/Exception.h"

using namespace nimcore;

namespace {

// Both ways of setting the fields, so that every case runs through each.
void initRecord(CException& e) { e.init(CExceptionData{7, -1, "relayed"}); }
void initFields(CException& e) { e.init(7, -1, "relayed"); }

TEST(ExceptionTransport, InitGivesAnUntypedExceptionTheTransportedType)
{
    // Both functions have the same signature, so the braced list deduces to one function pointer
    // type.
    for (auto init : {initRecord, initFields}) {
        CException e;
        ASSERT_EQ(e.getType(), kExceptionUnset);
        init(e);
        EXPECT_EQ(e.getType(), kTransportedExceptionType);
        EXPECT_EQ(e.getKind(), 7u);
        EXPECT_EQ(e.getError(), -1);
        EXPECT_STREQ(e.getMessage(), "relayed");
    }
}

TEST(ExceptionTransport, InitKeepsATypeAlreadyGiven)
{
    for (auto init : {initRecord, initFields}) {
        for (ExceptionType type : {kParamExceptionType, kNullPointerExceptionType, kSystemCallExceptionType,
                                   kLaunchExceptionType}) {
            CException e(type, 5);
            init(e);
            // Guards the type a caller chose at construction: a relayed record must not turn it
            // into the transported type.
            EXPECT_EQ(e.getType(), type);
        }
    }
}

}  // namespace
