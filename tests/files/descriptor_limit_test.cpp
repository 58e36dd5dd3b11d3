// A walk that runs out of descriptors says so, not that one was bad.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

}  // namespace
