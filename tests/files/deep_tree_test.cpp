// A tree far deeper than PATH_MAX allows a path, walked on a thread with a small stack.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "Walks.h"
#include "drelm/nimcore/Exception.h"
#include "support/TempDir.h"

namespace {

using namespace drelm;
using namespace files_test;

constexpr int kDepth = 5000;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// root/d/d/.../d, kDepth levels, each with a file "f", made relative to the
// level above: no path of it is ever spelled out.
class DeepTree {
public:
    DeepTree()
    {
        int parent = open(_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < kDepth; ++level) {
            if (mkdirat(parent, "d", 0755) != 0)
                fail("mkdirat");
            const int directory = openat(parent, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(parent);
            if (directory < 0)
                fail("openat");
            const int file = openat(directory, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (file < 0)
                fail("openat(f)");
            close(file);
            parent = directory;
        }
        close(parent);
    }

    // Level by level from the top, each one's child moved up in its place
    // first, so that no path grows long (a removal by paths would fail).
    ~DeepTree()
    {
        const int top = open(_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (;;) {
            const int level = openat(top, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (level < 0)
                break;
            unlinkat(level, "f", 0);
            const bool more = renameat(level, "d", top, "next") == 0;
            close(level);
            unlinkat(top, "d", AT_REMOVEDIR);
            if (!more || renameat(top, "next", top, "d") != 0)
                break;
        }
        close(top);
    }

    std::string root() const { return _dir.path(); }

private:
    testing_support::TempDir _dir{"drelm-deep-walk"};
};

// Runs `work` on a new thread with a stack of `stackBytes`.
void runOnSmallStack(size_t stackBytes, std::function<void()> work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attributes, [](void* argument) -> void* {
            (*static_cast<std::function<void()>*>(argument))();
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(error, 0) << std::strerror(error);
    pthread_join(thread, nullptr);
}

class DeepWalk : public ::testing::TestWithParam<WalkMode> {};

INSTANTIATE_WALK_TESTS(DeepWalk);

TEST_P(DeepWalk, AnyDepthIsWalkedOnASmallStack)
{
    const DeepTree tree;
    // The deepest file; and a walk that ends with the tree nearly all read, its levels all held.
    const size_t deepestLength = tree.root().size() + 2 * kDepth + 2;
    ASSERT_GT(deepestLength, size_t(PATH_MAX));
    const struct {
        const char* name;
        int stopAt;  // the entry whose notify throws, or 0
    } cases[] = {{"whole walk", 0}, {"ended deep down", 2 * kDepth - 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int reported = 0;
        CURLRef last;
        std::string failure;
        runOnSmallStack(128 * 1024, [&] {
            nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
                new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                    if (++reported == c.stopAt)
                        nimcore::throwParam("stop at %d", reported);
                    last = url;
                }));
            walk->setReadThreads(GetParam().readThreads);
            try {
                walk->run();
            } catch (const nimcore::CException& e) {
                failure = e.getMessage();
            }
        });
        if (c.stopAt != 0) {
            EXPECT_EQ(failure, "stop at " + std::to_string(c.stopAt));
            continue;
        }
        EXPECT_EQ(failure, "");
        EXPECT_EQ(reported, 2 * kDepth);
        ASSERT_TRUE(last);
        const std::string path = last->getFileSystemPath(0)->str();
        EXPECT_EQ(path.size(), deepestLength);
        EXPECT_TRUE(path.ends_with("/d/f"));
    }
}

}  // namespace
