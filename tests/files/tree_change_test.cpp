// A directory swapped for a symbolic link after it was listed: the walk must
// not follow the link out of its tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileTree.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"

namespace {

using namespace drelm;
using namespace files_test;

class TreeChange : public ::testing::TestWithParam<WalkMode> {};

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

        bool swapped = false;
        std::vector<CURLRef> reported;
        nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
            new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                reported.push_back(url);
                const std::string relative = relativePaths({url}, tree.root()).front();
                if (swapped || (c.whileInside ? !relative.starts_with(own) || relative == own : relative != own))
                    return;
                const std::filesystem::path directory = tree.at(c.swapped);
                std::filesystem::rename(directory, directory.string() + ".moved");
                std::filesystem::create_symlink(outside.root(), directory);
                swapped = true;
            }));
        walk->setReadThreads(GetParam().readThreads);
        std::string failure;
        try {
            walk->run();
        } catch (const nimcore::CParamException& e) {
            failure = e.getMessage();
        }
        ASSERT_TRUE(swapped);
        for (const CURLRef& url : reported)
            EXPECT_EQ(url->getFileSystemPath(0)->str().find("secret"), std::string::npos)
                << "the walk left its tree: " << url->getFileSystemPath(0)->str();
        const std::string refused = "opendir(" + tree.at(c.swapped).string() + ") failed: ";
        if (!GetParam().readThreads && !c.whileInside) {
            EXPECT_EQ(failure, refused + "Not a directory");
        } else if (!failure.empty()) {
            // Readers of their own may come before the swap, or between its
            // rename and its link; the directory being walked may be reached
            // again as itself, moved or not.
            EXPECT_TRUE(failure.starts_with(refused)) << failure;
        }
    }
}

}  // namespace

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

    bool moved = false;
    std::vector<CURLRef> reported;
    nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
        new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
            reported.push_back(url);
            const std::string relative = relativePaths({url}, tree.root()).front();
            if (moved || !relative.starts_with(inside) || relative == inside)
                return;
            std::filesystem::rename(tree.at("p/" + first), outside.at("moved"));
            moved = true;
        }));
    walk->setReadThreads(GetParam().readThreads);
    walk->run();
    ASSERT_TRUE(moved);
    EXPECT_EQ(relativePaths(reported, tree.root()), expected);
}
