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

INSTANTIATE_TEST_SUITE_P(Walks, TreeChange, ::testing::ValuesIn(kWalkModes), walkModeName);

TEST_P(TreeChange, ADirectorySwappedForALinkIsNotEntered)
{
    const struct {
        const char* name;
        const char* swapAfter;  // the swap comes once an entry whose relative path begins so is reported
        const char* swapped;        // the directory that becomes a link
    } cases[] = {
        // Opened from its parent, the directory just listed.
        {"listed directory", "d/", "d"},
        // Opened on a new road down from the root, through the swapped directory.
        {"ancestor of the next directory", "p/", "p"},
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

        bool swapped = false;
        std::vector<CURLRef> reported;
        nimcore::CSharedObjectRef<CCallbackEnumerator> walk(
            new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                reported.push_back(url);
                const std::string relative = relativePaths({url}, tree.root()).front();
                if (swapped || !relative.starts_with(c.swapAfter) || relative == std::string(c.swapAfter) + "/")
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
        if (!GetParam().readThreads) {
            EXPECT_EQ(failure, refused + "Not a directory");
        } else if (!failure.empty()) {
            // Readers of their own may come before the swap, or between its rename and its link.
            EXPECT_TRUE(failure.starts_with(refused)) << failure;
        }
    }
}

}  // namespace
