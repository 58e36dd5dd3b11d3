/*
 * Checks that CBuffer copies or zero-fills its bytes as asked and accepts an empty buffer, then
 * that its constructors refuse sizes and sources they cannot honour. Valid buffers are held
 * through CBufferRef. The rejected ones are built where the throw is expected, and their messages
 * are searched for a telling phrase.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "drelm/nimcore/Buffer.h"
#include "drelm/nimcore/Exception.h"

using namespace nimcore;

TEST(Buffer, OwnsItsBytes)
{
    char source[] = "abcdef";
    CBufferRef copy(new CBuffer(source, 6, true));
    // Changed after construction, so the comparison below passes only if the buffer holds its own
    // copy.
    source[0] = 'X';
    ASSERT_EQ(copy->getLength(), 6);
    EXPECT_EQ(std::memcmp(copy->getBufferPtr(), "abcdef", 6), 0);

    CBufferRef zeroed(new CBuffer(16, true));
    const auto* bytes = static_cast<const unsigned char*>(zeroed->getBufferPtr());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0);
    std::memset(zeroed->getModifiablePtr(), 0xAB, 16);
    EXPECT_EQ(bytes[15], 0xAB);

    EXPECT_EQ(CBufferRef(new CBuffer(0, false))->getLength(), 0);
    // A null source is fine at length 0; with length 4 it throws, as the next test shows.
    EXPECT_EQ(CBufferRef(new CBuffer(nullptr, 0, true))->getLength(), 0);
}

TEST(Buffer, SizesThatDoNotFitAreClearErrors)
{
    struct Case {
        long size;
        const char* mentions;
    } cases[] = {
        {-1, "buffer size -1 is negative"},
#ifndef __SANITIZE_ADDRESS__  // the sanitizer aborts on an impossible allocation instead of failing it
        {LONG_MAX, "does not fit in memory"},
#endif
    };
    for (const auto& c : cases) {
        try {
            CBuffer b(c.size, false);
            ADD_FAILURE() << "accepted size " << c.size;
        } catch (const CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.mentions), std::string::npos) << e.getMessage();
        }
    }
    EXPECT_THROW(CBuffer("ab", 2, false), CParamException);
    EXPECT_THROW(CBuffer(nullptr, 4, true), CNullPointerException);
}
