#include <gtest/gtest.h>

#include "nimcore/String.h"

using namespace nimcore;

TEST(Smoke, StringFormat)
{
    CStringRef s = CString::sprintf("%@-%d", CSTR("a"), 5);
    EXPECT_EQ(s->str(), "a-5");
}
