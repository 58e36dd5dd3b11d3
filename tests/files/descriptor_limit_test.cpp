// A walk that runs out of descriptors says so, not that one was bad.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "DirectoryStream.h"
#include "FileTree.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"

namespace {

using namespace drelm;
using namespace files_test;

// Lowers the soft limit on descriptors to `limit` for the scope.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_NOFILE, &_saved);
        rlimit lowered = _saved;
        lowered.rlim_cur = limit;
        _set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &_saved); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
    bool set() const { return _set; }

private:
    rlimit _saved{};
    bool _set = false;
};

// The lowest descriptor number that is free now: the next one opened gets it.
int lowestFreeDescriptor()
{
    const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    ::close(fd);
    return fd;
}

class DescriptorLimit : public ::testing::TestWithParam<WalkMode> {};

INSTANTIATE_WALK_TESTS(DescriptorLimit);

TEST_P(DescriptorLimit, TheRootOpenedWithTheLastFreeDescriptorFailsWithTooManyOpenFiles)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime opens descriptors of its own (the type checks probe memory through a pipe)";
#endif
    FileTree tree;
    tree.file("a");
    nimcore::CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), true));
    enumerator->setReadThreads(GetParam().readThreads);
    std::string message = "(no failure)";
    {
        // Room for the root's own descriptor, none for the one that lists it.
        ScopedDescriptorLimit limit(static_cast<rlim_t>(lowestFreeDescriptor()) + 1);
        ASSERT_TRUE(limit.set()) << std::strerror(errno);
        try {
            enumerator->run();
        } catch (const nimcore::CParamException& e) {
            message = e.getMessage();
        }
    }
    EXPECT_EQ(message, "opendir(" + tree.root().string() + ") failed: Too many open files");
}

// Below the root too, with openat2 or name by name: the directory that could not
// be opened is named, not a step on the road down to it.
TEST_P(DescriptorLimit, ADirectoryBelowOpenedWithNoDescriptorLeftIsTheOneNamed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime opens descriptors of its own (the type checks probe memory through a pipe)";
#endif
    // A chain long enough that readers running ahead of the caller are mostly still on
    // it when the limit falls; readers that got to its end first leave nothing to open,
    // and the walk rightly ends well, so it is tried again. Gives whether the walk ran
    // out of descriptors, having checked the directory it named.
    const auto ranOut = [&] {
        FileTree tree;
        std::string chain = "a/b";
        for (int level = 0; level < 200; ++level)
            chain += "/d";
        tree.directory(chain);
        const std::string wanted = (tree.root() / "a" / "b").string();
        std::optional<std::string> message;
        std::optional<ScopedDescriptorLimit> limit;
        nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
            new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                // Once "a/b" is reported, every descriptor in use is the last there is.
                if (!limit && url->getFileSystemPath(0)->str() == wanted)
                    limit.emplace(static_cast<rlim_t>(lowestFreeDescriptor()) - 1);
            }));
        walk->setReadThreads(GetParam().readThreads);
        try {
            walk->run();
        } catch (const nimcore::CParamException& e) {
            message = e.getMessage();
        }
        EXPECT_TRUE(limit && limit->set()) << std::strerror(errno);
        limit.reset();
        if (!message)
            return false;
        // The caller's thread opens "a/b" next, unless without openat2 it keeps a second
        // descriptor of "a" first, to open "a/b" from; readers may have gone further down the chain.
        const std::string named = message->substr(0, message->find(") failed: "));
        const std::string first = files::canOpenBeneath() ? wanted : (tree.root() / "a").string();
        if (!GetParam().readThreads)
            EXPECT_EQ(*message, "opendir(" + first + ") failed: Too many open files");
        else
            EXPECT_TRUE(named.starts_with("opendir(" + wanted) && message->ends_with(") failed: Too many open files"))
                << *message;
        return true;
    };
    const int attempts = GetParam().readThreads ? 20 : 1;
    bool failed = false;
    for (int i = 0; i < attempts && !failed; ++i)
        failed = ranOut();
    EXPECT_TRUE(failed) << "no walk of " << attempts << " ran out of descriptors";
}

}  // namespace
