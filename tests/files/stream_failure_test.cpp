// A failing readdir or closedir cannot be brought about from outside on Linux
// (the C library reads a removed directory as ended, and closes what it
// opened), so this binary puts its own readdir and closedir in front of the C
// library's: they forward every call, and fail for the one directory a test names.

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "FileTree.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"
#include "support/Process.h"

namespace {

// Set before a walk starts its threads and cleared after they end.
std::string failingDirectory;
std::atomic<int> entriesBeforeFailure{-1};  // entries of it read before one fails; -1: none fails
std::atomic<bool> failClose{false};
std::atomic<bool> failed{false};

bool isFailingDirectory(DIR* stream)
{
    if (failingDirectory.empty())
        return false;
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(dirfd(stream))).c_str(), path, sizeof path);
    return n > 0 && std::string_view(path, size_t(n)) == failingDirectory;
}

}  // namespace

extern "C" struct dirent* readdir(DIR* stream)
{
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
    struct dirent* entry = real(stream);
    if (!entry || entriesBeforeFailure < 0 || std::string_view(entry->d_name) == "." ||
        std::string_view(entry->d_name) == ".." || !isFailingDirectory(stream))
        return entry;
    if (entriesBeforeFailure-- > 0)
        return entry;
    failed = true;
    errno = EIO;
    return nullptr;
}

extern "C" int closedir(DIR* stream)
{
    using Closedir = int (*)(DIR*);
    static const auto real = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
    const bool fail = failClose && isFailingDirectory(stream);
    const int result = real(stream);
    if (!fail)
        return result;
    failed = true;
    errno = EIO;
    return -1;
}

namespace {

using namespace drelm;
using namespace files_test;
using testing_support::openDescriptorCount;
using testing_support::threadCount;

// Two subdirectories with content; the failing one is "one".
class StreamFailure : public ::testing::TestWithParam<WalkMode> {
protected:
    void SetUp() override
    {
        for (const char* path : {"one/inner", "two/inner"})
            tree.directory(path);
        for (const char* path : {"a", "one/b", "one/c", "one/inner/d", "two/e", "two/inner/f"})
            tree.file(path);
        failingDirectory = tree.at("one").string();
        entriesBeforeFailure = -1;
        failClose = false;
        failed = false;
    }
    void TearDown() override { failingDirectory.clear(); }

    // What the walk reported and the message it ended with.
    std::pair<std::vector<std::string>, std::string> walk() const
    {
        const size_t descriptors = openDescriptorCount();
        const size_t threads = threadCount();
        nimcore::CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), true));
        enumerator->setReadThreads(GetParam().readThreads);
        std::string message = "(no failure)";
        try {
            enumerator->run();
        } catch (const nimcore::CParamException& e) {
            message = e.getMessage();
        }
        EXPECT_TRUE(failed) << "the armed failure was never met";
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_EQ(threadCount(), threads);
        return {relativePaths(enumerator->fileURLs(), tree.root()), message};
    }

    // The walk's order up to the `count`-th entry of "one" (every entry for -1).
    std::vector<std::string> orderUpToEntryOfOne(int count) const
    {
        const auto order = walkOrder(tree.root());
        std::vector<std::string> prefix;
        int seen = 0;
        size_t end = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string& path = order[i];
            const bool inOne =
                path.size() > 4 && path.starts_with("one/") && path.find('/', 4) >= path.size() - 1;
            if (inOne && (count < 0 || seen++ < count))
                end = i + 1;
        }
        return std::vector<std::string>(order.begin(), order.begin() + long(end));
    }

    FileTree tree;
};

INSTANTIATE_TEST_SUITE_P(Walks, StreamFailure, ::testing::ValuesIn(kWalkModes), walkModeName);

TEST_P(StreamFailure, AFailedReadIsAnErrorNotTheEndOfTheListing)
{
    const auto expected = orderUpToEntryOfOne(1);
    entriesBeforeFailure = 1;
    const auto [reported, message] = walk();
    EXPECT_EQ(message, "readdir(" + tree.at("one").string() + ") failed: Input/output error");
    EXPECT_EQ(reported, expected);
}

TEST_P(StreamFailure, AFailedCloseEndsTheWalkAfterTheDirectorysEntries)
{
    const auto expected = orderUpToEntryOfOne(-1);
    failClose = true;
    const auto [reported, message] = walk();
    EXPECT_EQ(message, "closedir(" + tree.at("one").string() + ") failed: Input/output error");
    EXPECT_EQ(reported, expected) << "the subdirectories of the failed directory, or what follows it, were walked";
}

}  // namespace
