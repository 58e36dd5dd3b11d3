// A failing readdir or closedir of one directory, through this binary's own readdir and closedir.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FileTree.h"
#include "ReaddirHook.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"
#include "support/Process.h"

namespace {

using namespace drelm;
using namespace files_test;
using testing_support::openDescriptorCount;
using testing_support::threadCount;
using testing_support::threadCountReturnsTo;

// Two subdirectories with content; the failing one is "one".
class StreamFailure : public ::testing::TestWithParam<WalkMode> {
protected:
    // The hook is reset after the tree is made, so each test begins with no failure armed by an
    // earlier one.
    void SetUp() override
    {
        for (const char* path : {"one/inner", "two/inner"})
            tree.directory(path);
        for (const char* path : {"a", "one/b", "one/c", "one/inner/d", "two/e", "two/inner/f"})
            tree.file(path);
        readdir_hook::reset();
    }
    void TearDown() override { readdir_hook::reset(); }

    // What the walk reported and the message it ended with.
    std::pair<std::vector<std::string>, std::string> walk() const
    {
        // Both counts are taken before the enumerator exists, as the baseline the walk must come
        // back to even when it ends by throwing.
        const size_t descriptors = openDescriptorCount();
        const size_t threads = threadCount();
        nimcore::CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), true));
        enumerator->setReadThreads(GetParam().readThreads);
        // A walk that never throws keeps this text, so comparing the message fails in the test.
        std::string message = "(no failure)";
        try {
            enumerator->run();
        } catch (const nimcore::CParamException& e) {
            message = e.getMessage();
        }
        EXPECT_TRUE(readdir_hook::failed()) << "the armed failure was never met";
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_TRUE(threadCountReturnsTo(threads)) << threadCount();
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
            // Only direct entries of "one" pass: a slash from position 4 on may only be the last
            // character. "one/b" has none, "one/inner/" has it at 9 with size 10, but
            // "one/inner/d" has it at 9 with size 11 and is left out.
            const bool inOne =
                path.size() > 4 && path.starts_with("one/") && path.find('/', 4) >= path.size() - 1;
            // A negative count bypasses the counter, so `end` moves on to the last direct entry.
            // With 1, the first entry sets it and the second finds `seen` at 1. Entries of other
            // directories that come earlier stay in the prefix.
            if (inOne && (count < 0 || seen++ < count))
                end = i + 1;
        }
        return std::vector<std::string>(order.begin(), order.begin() + long(end));
    }

    FileTree tree;
};

INSTANTIATE_WALK_TESTS(StreamFailure);

TEST_P(StreamFailure, AFailedReadIsAnErrorNotTheEndOfTheListing)
{
    // Worked out before the failure is armed, so that it describes the undisturbed walk.
    const auto expected = orderUpToEntryOfOne(1);
    readdir_hook::failReadAfter(tree.at("one").string(), 1);
    const auto [reported, message] = walk();
    EXPECT_EQ(message, "readdir(" + tree.at("one").string() + ") failed: Input/output error");
    EXPECT_EQ(reported, expected);
}

TEST_P(StreamFailure, AFailedCloseEndsTheWalkAfterTheDirectorysEntries)
{
    // The close fails only after the entries were read, so every direct entry of "one" is still
    // expected.
    const auto expected = orderUpToEntryOfOne(-1);
    readdir_hook::failClose(tree.at("one").string());
    const auto [reported, message] = walk();
    EXPECT_EQ(message, "closedir(" + tree.at("one").string() + ") failed: Input/output error");
    EXPECT_EQ(reported, expected) << "the subdirectories of the failed directory, or what follows it, were walked";
}

}  // namespace
