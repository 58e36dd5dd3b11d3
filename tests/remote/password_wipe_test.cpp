// What goes back to the heap: this binary's operator delete looks for a secret in
// every block it frees while a watch is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Password.h"
#include "RemoteTestSupport.h"
#include "drelm/nimcore/PasswordUtilities.h"

namespace {

std::atomic<const std::string*> watched { nullptr };
std::atomic<int> blocksWithSecret { 0 };

// Each block keeps its size in front of it, so that delete knows what to look through.
constexpr size_t kHeader = alignof(std::max_align_t);

void* allocate(size_t size)
{
    char* base = static_cast<char*>(std::malloc(size + kHeader));
    if (!base)
        throw std::bad_alloc();
    std::memcpy(base, &size, sizeof size);
    return base + kHeader;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    char* base = static_cast<char*>(block) - kHeader;
    size_t size;
    std::memcpy(&size, base, sizeof size);
    if (const std::string* secret = watched.load()) {
        if (::memmem(block, size, secret->data(), secret->size()))
            blocksWithSecret.fetch_add(1);
    }
    std::free(base);
}

// Counts the freed blocks that hold `secret` while `run` runs.
template <class Run> int freedCopies(const std::string& secret, Run run)
{
    blocksWithSecret = 0;
    watched = &secret;
    run();
    watched = nullptr;
    return blocksWithSecret.load();
}

using namespace remotetest;

// Long enough for the heap, and short enough to sit inside the string object.
TEST(PasswordCopy, IsWipedWhenReplacedAndWhenTheTaskGoes)
{
    for (const std::string& first : { std::string("first-password-of-some-length"), std::string("pw-one") }) {
        const std::string second = first + "-2";
        CRemoteTaskRef task(new CRemoteTask);
        task->setUser(CSTR("render"), CSTR(first.c_str()));
        // The caller's own text is not the task's to wipe: it goes before the watch.
        nimcore::CStringRef replacement = CSTR(second.c_str());
        EXPECT_EQ(freedCopies(first, [&] { task->setUser(nullptr, replacement); }), 0) << first;
        nimcore::wipeBytes(const_cast<char*>(replacement->getCharPtr()), replacement->getLength());
        replacement = nullptr;
        EXPECT_EQ(freedCopies(second, [&] { task = nullptr; }), 0) << first;
    }
}

// The probe hands the password it read to every task it makes, one per host.
TEST(PasswordCopy, TheProbeHandsItToATaskWithoutLeavingACopy)
{
    const std::string secret = "probe-password-of-some-length";
    CRemoteTaskRef task(new CRemoteTask);
    EXPECT_EQ(freedCopies(secret, [&] { probe::setUser(*task, "render", &secret); }), 0);
    EXPECT_EQ(freedCopies(secret, [&] { task = nullptr; }), 0);
}

// The watch itself: an unwiped copy is seen.
TEST(PasswordCopy, TheWatchSeesAnUnwipedCopy)
{
    const std::string secret = "unwiped-secret-of-some-length";
    EXPECT_EQ(freedCopies(secret, [&] { nimcore::CSTR(secret.c_str()); }), 1);
}

} // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
