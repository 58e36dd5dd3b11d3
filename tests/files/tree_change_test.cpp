// The tree changed under a walk: a directory swapped for a symbolic link, or
// moved out of the tree, must not lead the walk out of its tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileTree.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"

namespace {

using namespace drelm;
using namespace files_test;

class TreeChange : public ::testing::TestWithParam<WalkMode> {
protected:
    struct Outcome {
        std::vector<CURLRef> reported;
        std::string failure;  // the message of the CParamException, or empty
        bool changed = false;
    };

    // Walks `tree`, making `change` once, at the first reported entry whose
    // path relative to the root `at` accepts.
    Outcome walkChanging(const FileTree& tree, const std::function<bool(const std::string&)>& at,
                         const std::function<void()>& change) const
    {
        Outcome outcome;
        nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
            new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                outcome.reported.push_back(url);
                if (outcome.changed || !at(relativePaths({url}, tree.root()).front()))
                    return;
                change();
                outcome.changed = true;
            }));
        walk->setReadThreads(GetParam().readThreads);
        try {
            walk->run();
        } catch (const nimcore::CParamException& e) {
            outcome.failure = e.getMessage();
        }
        return outcome;
    }
};

INSTANTIATE_WALK_TESTS(TreeChange);

TEST_P(TreeChange, ADirectorySwappedForALinkIsNotEntered)
{
    const struct {
        const char* name;
        const char* swapped;  // the directory that becomes a link
        bool whileInside;     // swapped once its first entry is reported, else once it is
    } cases[] = {
        // Listed, not yet opened: its open must refuse the link.
        {"listed directory", "d", false},
        // Being walked: its second subdirectory is opened from it, or from
        // the root through the link, which must be refused.
        {"ancestor of the next directory", "p", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTree tree, outside;
        for (const char* path : {"d", "p/q", "p/r"})
            tree.directory(path);
        for (const char* path : {"a", "d/inside", "p/q/x", "p/r/y"})
            tree.file(path);
        for (const char* path : {"q", "r"})
            outside.directory(path);
        for (const char* path : {"secret", "q/secret", "r/secret"})
            outside.file(path);
        const std::string own = std::string(c.swapped) + "/";

        const Outcome outcome = walkChanging(
            tree,
            [&](const std::string& relative) {
                return c.whileInside ? relative.starts_with(own) && relative != own : relative == own;
            },
            [&] {
                const std::filesystem::path directory = tree.at(c.swapped);
                std::filesystem::rename(directory, directory.string() + ".moved");
                std::filesystem::create_symlink(outside.root(), directory);
            });
        ASSERT_TRUE(outcome.changed);
        for (const CURLRef& url : outcome.reported)
            EXPECT_EQ(url->getFileSystemPath(0)->str().find("secret"), std::string::npos)
                << "the walk left its tree: " << url->getFileSystemPath(0)->str();
        const std::string refused = "opendir(" + tree.at(c.swapped).string() + ") failed: ";
        if (!GetParam().readThreads && !c.whileInside) {
            EXPECT_EQ(outcome.failure, refused + "Not a directory");
        } else if (!outcome.failure.empty()) {
            // Readers of their own may come before the swap, or between its
            // rename and its link; the directory being walked may be reached
            // again as itself, moved or not.
            EXPECT_TRUE(outcome.failure.starts_with(refused)) << outcome.failure;
        }
    }
}

// The directory being walked moved out of the tree while it is read: the walk
// goes on with its sibling, which it must reach inside the tree, not beside
// the moved one.
TEST_P(TreeChange, ADirectoryMovedOutOfTheTreeDoesNotLeadOutOfIt)
{
    FileTree tree, outside;
    for (const char* path : {"p/q", "p/r"})
        tree.directory(path);
    for (const char* path : {"p/q/x", "p/r/y"})
        tree.file(path);
    for (const char* path : {"q", "r"})
        outside.directory(path);
    for (const char* path : {"q/secret", "r/secret"})
        outside.file(path);
    const auto expected = walkOrder(tree.root());
    const std::string first = listing(tree.at("p")).front();
    const std::string inside = "p/" + first + "/";

    const Outcome outcome = walkChanging(
        tree, [&](const std::string& relative) { return relative.starts_with(inside) && relative != inside; },
        [&] { std::filesystem::rename(tree.at("p/" + first), outside.at("moved")); });
    ASSERT_TRUE(outcome.changed);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(relativePaths(outcome.reported, tree.root()), expected);
}

}  // namespace
