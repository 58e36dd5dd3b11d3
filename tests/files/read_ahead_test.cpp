// The parallel walk against a caller slower than its readers: the readers read
// on while notify() runs, as far as the read-ahead lets them and no further,
// and a full read-ahead neither stalls the walk nor changes its order.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FileTree.h"
#include "ParallelWalk.h"
#include "ReaddirHook.h"
#include "Walks.h"
#include "drelm/nimcore/Exception.h"
#include "support/Eventually.h"
#include "support/Process.h"

namespace {

using namespace drelm;
using namespace files_test;
using namespace std::chrono_literals;

// `directories` directories below the root, a few to each, `files` files in each.
void fill(const FileTree& tree, size_t directories, int files)
{
    std::vector<std::string> made{""};
    for (size_t i = 0; i < made.size() && made.size() < directories; ++i)
        for (int child = 0; child < 3; ++child) {
            made.push_back(made[i] + "dir" + std::to_string(child) + "/");
            tree.directory(made.back());
        }
    for (const std::string& directory : made)
        for (int file = 0; file < files; ++file)
            tree.file(directory + "file" + std::to_string(file));
}

// Runs the parallel walk; `onFirst` runs inside the first notify().
std::vector<CURLRef> walk(const FileTree& tree, unsigned threads, size_t readAhead,
                          const std::function<void()>& onFirst)
{
    std::vector<CURLRef> reported;
    nimcore::CSharedObjectRef<CCallbackEnumerator> enumerator(
        new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef& url) {
            if (reported.empty())
                onFirst();
            reported.push_back(url);
        }));
    files::walkInParallel(*enumerator, directoryURL(tree.root()), true, threads, readAhead);
    return reported;
}

class ConcurrentReadAhead : public ::testing::Test {
protected:
    void SetUp() override { readdir_hook::reset(); }
    void TearDown() override { readdir_hook::reset(); }
};

TEST_F(ConcurrentReadAhead, TheReadersReadOnWhileNotifyRuns)
{
    FileTree tree;
    fill(tree, 20, 10);
    const auto expected = walkOrder(tree.root());
    readdir_hook::watch(tree.root().string());
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        const long before = readdir_hook::entriesRead();
        bool allRead = false;
        const auto reported = walk(tree, threads, files::kReadAhead, [&] {
            allRead = testing_support::eventually(
                [&] { return readdir_hook::entriesRead() - before == long(expected.size()); }, 10s);
        });
        EXPECT_TRUE(allRead) << "the tree was not read while the first notify() waited";
        EXPECT_EQ(relativePaths(reported, tree.root()), expected);
    }
}

// A big directory is read in hand-overs, and the read-ahead is looked at
// between them: while the caller is held up, a reader ahead of it stops once
// more than the read-ahead is waiting, and the reader of the directory the
// caller reports once that directory alone holds more. Either way no more
// than the read-ahead and one hand-over per reader is read.
TEST_F(ConcurrentReadAhead, AReaderInTheMiddleOfABigDirectoryWaitsForRoom)
{
    constexpr unsigned kThreads = 3;
    constexpr size_t kWindow = 100;
    // Each more than the bound, read whole if nothing held its reader.
    const struct {
        const char* name;
        std::vector<std::string> directories;
        int files;  // in each of them
    } cases[] = {
        {"the directory the caller reports", {""}, 20000},
        {"directories ahead of the caller", {"x/", "y/"}, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileTree tree;
        for (const std::string& directory : c.directories) {
            tree.directory(directory);
            for (int file = 0; file < c.files; ++file)
                tree.file(directory + "file" + std::to_string(file));
        }
        const auto expected = walkOrder(tree.root());
        readdir_hook::reset();
        readdir_hook::watch(tree.root().string());
        long readWhileHeldUp = 0;
        const auto reported = walk(tree, kThreads, kWindow, [&] {
            // Time for the readers to go as far as they would.
            std::this_thread::sleep_for(300ms);
            readWhileHeldUp = readdir_hook::entriesRead();
        });
        EXPECT_LE(readWhileHeldUp, long(kWindow + kThreads * files::kHandOver)) << "of " << expected.size();
        EXPECT_EQ(relativePaths(reported, tree.root()), expected);
    }
}

// The walk ends at once when notify() throws while readers wait for room,
// and takes its threads and descriptors with it.
TEST_F(ConcurrentReadAhead, AnExceptionFromNotifyEndsReadersThatWaitForRoom)
{
    FileTree tree;
    for (const char* directory : {"x/", "y/", "z/"}) {
        tree.directory(directory);
        for (size_t file = 0; file < 2 * files::kHandOver; ++file)
            tree.file(directory + std::string("file") + std::to_string(file));
    }
    readdir_hook::watch(tree.root().string());
    const size_t descriptors = testing_support::openDescriptorCount();
    const size_t threads = testing_support::threadCount();
    long readWhenThrown = 0;
    EXPECT_THROW(walk(tree, 3, 10,
                      [&] {
                          std::this_thread::sleep_for(300ms);
                          readWhenThrown = readdir_hook::entriesRead();
                          nimcore::throwParam("stop");
                      }),
                 nimcore::CParamException);
    EXPECT_LT(readWhenThrown, long(3 * 2 * files::kHandOver)) << "the readers did not wait for room";
    EXPECT_EQ(testing_support::openDescriptorCount(), descriptors);
    EXPECT_TRUE(testing_support::threadCountReturnsTo(threads)) << testing_support::threadCount();
}

TEST_F(ConcurrentReadAhead, AFullReadAheadNeitherStallsNorReorders)
{
    FileTree tree;
    fill(tree, 60, 40);
    const auto expected = walkOrder(tree.root());
    for (size_t readAhead : {size_t(0), size_t(1), size_t(50), size_t(1000)}) {
        SCOPED_TRACE(readAhead);
        // Slow at first, so that the readers fill the read-ahead.
        const auto reported = walk(tree, 3, readAhead, [] { std::this_thread::sleep_for(20ms); });
        EXPECT_EQ(relativePaths(reported, tree.root()), expected);
    }
}

}  // namespace
