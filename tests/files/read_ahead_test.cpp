// The parallel walk with a read-ahead far smaller than the tree: the readers
// must wait for the caller, and the directory the caller waits for must still
// be read, whatever the rest holds.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "ParallelWalk.h"
#include "Walks.h"

namespace {

using namespace drelm;
using namespace files_test;

TEST(ParallelReadAhead, AFullReadAheadNeitherStallsNorReorders)
{
    FileTree tree;
    std::vector<std::string> directories{""};
    for (size_t i = 0; i < directories.size() && directories.size() < 60; ++i)
        for (int child = 0; child < 3; ++child) {
            directories.push_back(directories[i] + "dir" + std::to_string(child) + "/");
            tree.directory(directories.back());
        }
    for (size_t i = 0; i < directories.size(); ++i)
        for (int file = 0; file < 40; ++file)
            tree.file(directories[i] + "file" + std::to_string(file));
    const auto expected = walkOrder(tree.root());

    for (size_t readAhead : {size_t(0), size_t(1), size_t(50), size_t(1000)}) {
        SCOPED_TRACE(readAhead);
        std::vector<CURLRef> reported;
        nimcore::CSharedObjectRef<CCallbackEnumerator> enumerator(
            new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
                // Slow at first, so that the readers fill the read-ahead.
                if (reported.empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                reported.push_back(url);
            }));
        files::walkInParallel(*enumerator, directoryURL(tree.root()), true, 3, readAhead);
        EXPECT_EQ(relativePaths(reported, tree.root()), expected);
    }
}

}  // namespace
