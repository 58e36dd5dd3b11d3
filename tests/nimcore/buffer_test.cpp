#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "nimcore/Buffer.h"
#include "nimcore/Exception.h"

#if defined(__SANITIZE_ADDRESS__)
#define BUFFER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUFFER_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BUFFER_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BUFFER_TEST_TSAN 1
#endif
#endif

using namespace nimcore;

TEST(Buffer, OwnsItsBytes)
{
    char source[] = "abcdef";
    CBufferRef copy(new CBuffer(source, 6, true));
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
    EXPECT_EQ(CBufferRef(new CBuffer(nullptr, 0, true))->getLength(), 0);
}

TEST(Buffer, SizesThatDoNotFitAreClearErrors)
{
    struct Case {
        long size;
        const char* mentions;
    } cases[] = {
        {-1, "buffer size -1 is negative"},
#if !defined(BUFFER_TEST_ASAN) && !defined(BUFFER_TEST_TSAN)  // sanitizers abort on an impossible allocation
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

namespace {

// Sizes on both sides of the range a per-thread cache might keep, and within it.
std::vector<long> bufferSizes()
{
    std::vector<long> sizes { 0, 1, 60, 255, 256, 257, 1000, 4095, 4096, 4097, 65535, 65536, 65537, 200000 };
    for (long size = 300; size < 70000; size = size * 3 / 2)
        sizes.push_back(size);
    return sizes;
}

unsigned char patternOf(long size, long index)
{
    return static_cast<unsigned char>((size * 7 + index) | 1);
}

CBufferRef filled(long size)
{
    CBufferRef buffer(new CBuffer(size, false));
    auto* bytes = static_cast<unsigned char*>(buffer->getModifiablePtr());
    for (long i = 0; i < size; ++i)
        bytes[i] = patternOf(size, i);
    return buffer;
}

// The index of the first byte that differs from the pattern, or -1.
long firstDamaged(const CBufferRef& buffer)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
    for (long i = 0; i < buffer->getLength(); ++i)
        if (bytes[i] != patternOf(buffer->getLength(), i))
            return i;
    return -1;
}

long firstNonZero(const CBufferRef& buffer)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
    for (long i = 0; i < buffer->getLength(); ++i)
        if (bytes[i] != 0)
            return i;
    return -1;
}

}  // namespace

TEST(Buffer, ZeroedBufferIsZeroEvenWhenItsBytesWereUsedBefore)
{
    for (int round = 0; round < 3; ++round) {
        for (long size : bufferSizes()) {
            filled(size);  // dropped at once, leaving dirty bytes of this size behind
            CBufferRef zeroed(new CBuffer(size, true));
            ASSERT_EQ(zeroed->getLength(), size);
            EXPECT_EQ(firstNonZero(zeroed), -1) << "size " << size;
        }
    }
}

TEST(Buffer, LiveBuffersOfManySizesNeverShareBytes)
{
    std::vector<CBufferRef> live;
    for (int round = 0; round < 4; ++round) {
        for (long size : bufferSizes()) {
            live.push_back(filled(size));
            live.push_back(filled(size));
        }
        // Drop every other one, so that some blocks go back while others stay in use.
        for (std::size_t i = round % 2; i < live.size(); i += 2)
            live[i] = nullptr;
        std::erase(live, nullptr);
        for (const auto& buffer : live)
            ASSERT_EQ(firstDamaged(buffer), -1) << "size " << buffer->getLength();
    }
    std::set<const void*> distinct;
    for (const auto& buffer : live) {
        if (buffer->getLength() > 0) {
            EXPECT_TRUE(distinct.insert(buffer->getBufferPtr()).second) << "size " << buffer->getLength();
        }
    }
}

TEST(Buffer, BuffersCanBeReleasedOnAnotherThread)
{
    constexpr int kBuffers = 2000;
    std::vector<CBufferRef> made;
    std::thread maker([&made] {
        for (int i = 0; i < kBuffers; ++i)
            made.push_back(filled(i % 2 ? 4096 : 512 + i));
    });
    maker.join();  // its cache is gone by now; its buffers are still in use
    std::atomic<bool> damaged = false;
    std::thread releaser([&] {
        for (auto& buffer : made) {
            damaged = damaged || firstDamaged(buffer) != -1;
            buffer = nullptr;
            // Make some of the same sizes here, so that blocks of the other thread get reused.
            if (firstDamaged(filled(4096)) != -1)
                damaged = true;
        }
    });
    // Meanwhile this thread makes and drops buffers of the same sizes.
    for (int i = 0; i < kBuffers; ++i)
        ASSERT_EQ(firstDamaged(filled(i % 2 ? 4096 : 512 + i)), -1);
    releaser.join();
    EXPECT_FALSE(damaged);
}

namespace {

struct Holder {
    CBufferRef buffer;
};

}  // namespace

TEST(Buffer, BuffersCanBeReleasedDuringThreadTeardown)
{
    std::atomic<long> damaged = 0;
    for (int round = 0; round < 20; ++round) {
        std::thread([&damaged] {
            // Made before the thread's first buffer, so destroyed after whatever the buffers set up.
            thread_local Holder early;
            CBufferRef first = filled(4096);
            // Made after it, so destroyed before.
            thread_local Holder late;
            early.buffer = filled(4096);
            late.buffer = filled(1024);
            if (firstDamaged(first) != -1 || firstDamaged(early.buffer) != -1 || firstDamaged(late.buffer) != -1)
                ++damaged;
        }).join();
    }
    EXPECT_EQ(damaged, 0);
}

#ifdef BUFFER_TEST_ASAN
TEST(BufferDeathTest, UseAfterReleaseIsStillReportedBySanitizer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const unsigned char* bytes = nullptr;
            {
                CBufferRef buffer(new CBuffer(4096, true));
                bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
            }
            volatile unsigned char byte = bytes[0];
            (void)byte;
        },
        "use-after-poison|heap-use-after-free");
}
#endif
