#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "DirectoryStream.h"
#include "ParallelWalk.h"
#include "FileTree.h"
#include "Walks.h"
#include "drelm/CFileListEnumerator.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/URL.h"
#include "support/Process.h"

using namespace drelm;
using files_test::FileTree;
using files_test::WalkMode;
using namespace files_test;
using nimcore::CSharedObjectRef;
using testing_support::openDescriptorCount;
using testing_support::threadCount;
using testing_support::threadCountReturnsTo;

namespace {

// Two files, a directory with a file, and every other kind of entry a listing can hold.
class FileEnumeratorTree : public ::testing::TestWithParam<WalkMode> {
protected:
    void SetUp() override
    {
        for (const char* name : {"b", "a", ".hidden", "with space", "100%", "#hash", "raw \xff\xfe"})
            tree.file(name);
        tree.directory("d");
        tree.file("d/x");
        tree.symlink("d", "link");
        tree.fifo("fifo");
        tree.socket("sock");
    }

    // The listing's names, a "/" behind the one directory.
    std::vector<std::string> topLevel() const
    {
        auto names = listing(tree.root());
        for (auto& name : names)
            if (name == "d")
                name += "/";
        return names;
    }

    std::vector<CURLRef> walk(bool recursive) const
    {
        CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), recursive));
        enumerator->setReadThreads(GetParam().readThreads);
        enumerator->run();
        return enumerator->fileURLs();
    }

    FileTree tree;
};

INSTANTIATE_WALK_TESTS(FileEnumeratorTree);

TEST_P(FileEnumeratorTree, RecursiveWalkReportsEveryEntryBeforeWhatLiesBelow)
{
    auto expected = topLevel();
    ASSERT_EQ(expected.size(), 11u);
    expected.push_back("d/x");
    EXPECT_EQ(relativePaths(walk(true), tree.root()), expected);
}

TEST_P(FileEnumeratorTree, FlatWalkReportsTheDirectoryOnly)
{
    EXPECT_EQ(relativePaths(walk(false), tree.root()), topLevel());
}

TEST_P(FileEnumeratorTree, EveryURLNamesItsEntryAndOnlyDirectoriesAreMarked)
{
    for (const CURLRef& url : walk(true)) {
        const std::string path = url->getFileSystemPath(0)->str();
        SCOPED_TRACE(path);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << "the URL names no entry";
        EXPECT_EQ(url->getString(false)->endsWith("/"), S_ISDIR(status.st_mode));
    }
}

TEST_P(FileEnumeratorTree, ASecondRunAppendsAnotherSet)
{
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), false));
    enumerator->setReadThreads(GetParam().readThreads);
    enumerator->run();
    enumerator->run();
    const auto once = topLevel();
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(relativePaths(enumerator->fileURLs(), tree.root()), twice);
}

TEST(FileEnumerator, ANullURLIsRefused)
{
    try {
        CFileListEnumerator enumerator(CURLRef(), true);
        FAIL() << "a null URL was taken";
    } catch (const nimcore::CNullPointerException& e) {
        EXPECT_STREQ(e.getMessage(), "Error: _directoryURL is null!");
    }
}

// In a child: the address space left there holds a few thread stacks, not a thousand.
[[noreturn]] void walkOnMoreThreadsThanFit(const std::filesystem::path& root)
{
    const rlimit limit{256u << 20, 256u << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(2);
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(root), true));
    enumerator->setReadThreads(1000u);
    try {
        enumerator->run();
    } catch (const nimcore::CParamException& e) {
        std::fprintf(stderr, "%s\n", e.getMessage());
        _exit(0);
    }
    _exit(1);
}

// More read threads than the process may start: a clear error, not a std::system_error.
TEST(FileEnumerator, ReadThreadsThatCannotBeStartedAreAnError)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit leaves";
#endif
    FileTree tree;
    tree.file("a");
    EXPECT_EXIT(walkOnMoreThreadsThanFit(tree.root()), ::testing::ExitedWithCode(0),
                "can't start read thread [0-9]+ of 1000: ");
}

// A reader per CPU means per CPU the caller may run on: held to one CPU, the walk starts one reader.
TEST(FileEnumerator, AReaderPerCPUFollowsTheCallersAffinity)
{
    FileTree tree;
    for (const char* name : {"a/", "b/", "c/", "d/"}) {
        tree.directory(name);
        tree.file(std::string(name) + "file");
    }
    size_t before = 0, most = 0;
    std::thread caller([&] {
        cpu_set_t allowed, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0) << std::strerror(errno);
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0) << std::strerror(errno);
        before = threadCount();
        CSharedObjectRef<CCallbackEnumerator> walk(new CCallbackEnumerator(
            directoryURL(tree.root()), true, [&](const CURLRef&) { most = std::max(most, threadCount()); }));
        walk->setReadThreads(0u);
        walk->run();
    });
    caller.join();
    EXPECT_EQ(most, before + 1) << "threads besides the caller's while the walk ran";
}

class FileEnumeratorWalk : public ::testing::TestWithParam<WalkMode> {
protected:
    // The walk with a test's notify, in this test's way of reading.
    CSharedObjectRef<CCallbackEnumerator> enumerator(const std::filesystem::path& root,
                                                     std::function<void(const CURLRef&)> onEntry) const
    {
        CSharedObjectRef<CCallbackEnumerator> walk(new CCallbackEnumerator(directoryURL(root), true, std::move(onEntry)));
        walk->setReadThreads(GetParam().readThreads);
        return walk;
    }

    std::vector<CURLRef> collect(const CURLRef& url) const
    {
        CSharedObjectRef<CFileListEnumerator> walk(new CFileListEnumerator(url, true));
        walk->setReadThreads(GetParam().readThreads);
        walk->run();
        return walk->fileURLs();
    }

    std::string failureOf(const CURLRef& url) const
    {
        try {
            collect(url);
        } catch (const nimcore::CParamException& e) {
            return e.getMessage();
        }
        return "(no failure)";
    }

    // Readers the walk starts, besides the caller's thread.
    unsigned readers() const
    {
        const auto threads = GetParam().readThreads;
        if (!threads)
            return 0;
        return *threads != 0 ? *threads : files::usableCPUs();
    }
};

INSTANTIATE_WALK_TESTS(FileEnumeratorWalk);

TEST_P(FileEnumeratorWalk, AnEmptyDirectoryReportsNothing)
{
    FileTree tree;
    EXPECT_TRUE(collect(directoryURL(tree.root())).empty());
}

// Two subdirectories side by side, each with content below it: a walk that
// went breadth-first, or finished one level of every subtree before the next, would differ.
TEST_P(FileEnumeratorWalk, EachSubtreeIsReportedWholeBeforeTheNext)
{
    FileTree tree;
    for (const char* path : {"one/inner/deepest", "two/inner/deepest", "three"})
        tree.directory(path);
    for (const char* path : {"top", "one/a", "one/inner/b", "one/inner/deepest/c", "two/d", "two/inner/e",
                             "two/inner/deepest/f", "three/g"})
        tree.file(path);
    const auto expected = walkOrder(tree.root());
    ASSERT_EQ(expected.size(), 15u);
    EXPECT_EQ(relativePaths(collect(directoryURL(tree.root())), tree.root()), expected);
}

// Wide and deep enough that readers run ahead of the caller and take
// directories out of order.
TEST_P(FileEnumeratorWalk, ABigTreeIsReportedInTheOrderOfTheCallersThread)
{
    FileTree tree;
    std::vector<std::string> directories{""};
    for (size_t i = 0; i < directories.size() && directories.size() < 400; ++i)
        for (int child = 0; child < 4; ++child) {
            directories.push_back(directories[i] + "dir" + std::to_string(child) + "/");
            tree.directory(directories.back());
        }
    for (size_t i = 0; i < directories.size(); ++i)
        for (size_t file = 0; file < (i == 7 ? 3000 : 60); ++file)
            tree.file(directories[i] + "file" + std::to_string(file));
    const auto expected = walkOrder(tree.root());
    ASSERT_GT(expected.size(), 25000u);
    // A caller slow at first lets the readers run far ahead.
    std::vector<CURLRef> reported;
    enumerator(tree.root(), [&](const CURLRef& url) {
        if (reported.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reported.push_back(url);
    })->run();
    EXPECT_EQ(relativePaths(reported, tree.root()), expected);
}

TEST_P(FileEnumeratorWalk, ADirectoryThatCannotBeOpenedIsAnError)
{
    FileTree tree;
    tree.file("plain");
    const struct {
        CURLRef url;
        std::string message;
    } cases[] = {
        {directoryURL(tree.at("plain")), "opendir(" + tree.at("plain").string() + ") failed: Not a directory"},
        {directoryURL(tree.at("missing")),
         "opendir(" + tree.at("missing").string() + ") failed: No such file or directory"},
        {CURLRef(new CURL("http://example.invalid/dir/")),
         "opendir(http://example.invalid/dir/) failed: not a local file URL"},
        {CURLRef(new CURL("ftp://user:secret@example.invalid/dir/")),
         "opendir(ftp://user:***@example.invalid/dir/) failed: not a local file URL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.url), c.message);
}

// The root's descriptor, and one stream per reader (the caller's thread is
// the one reader of a walk without threads), however deep or wide the tree.
// Where openat2 is refused, a reader keeps its last directory to open the
// next one from, and holds both for the moment it does.
TEST_P(FileEnumeratorWalk, DescriptorsStayAtOnePerReaderAndTheRoot)
{
    FileTree deep, wide;
    std::string path;
    for (int level = 0; level < 30; ++level) {
        path += "level/";
        deep.directory(path);
        deep.file(path + "file");
    }
    std::vector<std::string> directories{""};
    for (size_t i = 0; directories.size() < 200; ++i)
        for (int child = 0; child < 6; ++child) {
            directories.push_back(directories[i] + "dir" + std::to_string(child) + "/");
            wide.directory(directories.back());
        }
    for (const std::string& directory : directories)
        for (int file = 0; file < 20; ++file)
            wide.file(directory + "file" + std::to_string(file));
    const struct {
        const char* name;
        const FileTree& tree;
    } cases[] = {{"30 levels deep", deep}, {"200 directories, 6 to each", wide}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t expected = walkOrder(c.tree.root()).size();
        const size_t before = openDescriptorCount();
        const size_t threadsBefore = threadCount();
        size_t most = before;
        size_t reported = 0;
        enumerator(c.tree.root(), [&](const CURLRef&) {
            most = std::max(most, openDescriptorCount());
            ++reported;
        })->run();
        EXPECT_EQ(reported, expected);
        const size_t perReader = files::canOpenBeneath() ? 1 : 2;
        if (readers() == 0)
            EXPECT_EQ(most - before, 2u);
        else
            EXPECT_LE(most - before, perReader * readers() + 1);
        EXPECT_EQ(openDescriptorCount(), before);
        EXPECT_TRUE(threadCountReturnsTo(threadsBefore)) << threadCount();
    }
}

TEST_P(FileEnumeratorWalk, AnExceptionFromNotifyClosesTheStreamAndEndsTheWalk)
{
    FileTree tree;
    for (const char* name : {"one", "two", "three"})
        tree.file(name);
    tree.directory("sub");
    tree.file("sub/inside");
    const size_t before = openDescriptorCount();
    const size_t threadsBefore = threadCount();
    int reported = 0;
    try {
        enumerator(tree.root(), [&](const CURLRef&) {
            if (++reported == 2)
                nimcore::throwParam("stop at %d", reported);
        })->run();
        FAIL() << "the exception from notify was lost";
    } catch (const nimcore::CParamException& e) {
        EXPECT_STREQ(e.getMessage(), "stop at 2");
    }
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_TRUE(threadCountReturnsTo(threadsBefore)) << threadCount();
}

// What a walk left behind, carried out of a child process.
struct WalkOutcome {
    std::string failure;  // the message of the CParamException, or empty
    std::vector<std::string> reported;
    std::string skipped;  // why the walk could not be done, or empty
};

WalkOutcome skip(std::string reason)
{
    WalkOutcome outcome;
    outcome.skipped = std::move(reason);
    return outcome;
}

WalkOutcome walkAndCollect(const std::filesystem::path& root, std::optional<unsigned> readThreads)
{
    WalkOutcome outcome;
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(root), true));
    enumerator->setReadThreads(readThreads);
    try {
        enumerator->run();
    } catch (const nimcore::CParamException& e) {
        outcome.failure = e.getMessage();
    }
    outcome.reported = relativePaths(enumerator->fileURLs(), root);
    return outcome;
}

// Root reads every directory whatever its mode: the walk runs in a child that
// has become nobody. The child runs ordinary code after fork, which is sound
// only while this process has no other thread.
WalkOutcome walkUnprivileged(const std::filesystem::path& root, std::optional<unsigned> readThreads)
{
    if (geteuid() != 0)
        return walkAndCollect(root, readThreads);
    if (threadCount() != 1)
        return skip("the test process has other threads, so a forked child may not run the walk");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return skip(std::string("pipe2 failed: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        std::string out;
        constexpr uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
            setresuid(nobody, nobody, nobody) != 0) {
            out = std::string("S") + "could not become nobody: " + std::strerror(errno);
        } else if (access(root.c_str(), R_OK | X_OK) != 0) {
            out = "S" + root.string() + " is not readable for nobody";
        } else {
            const WalkOutcome outcome = walkAndCollect(root, readThreads);
            out = "F" + outcome.failure;
            for (const auto& path : outcome.reported)
                out += '\0' + path;
        }
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                _exit(1);
            p += n;
            left -= size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return skip(std::string("fork failed: ") + std::strerror(errno));
    }
    std::string in;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || in.empty())
    {
        WalkOutcome outcome;
        outcome.failure = "the child walking as nobody failed";
        return outcome;
    }
    if (in[0] == 'S')
        return skip(in.substr(1));
    WalkOutcome outcome;
    std::vector<std::string> fields;
    size_t start = 1;
    for (size_t end; (end = in.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(in.substr(start, end - start));
    fields.push_back(in.substr(start));
    outcome.failure = fields.front();
    outcome.reported.assign(fields.begin() + 1, fields.end());
    return outcome;
}

TEST_P(FileEnumeratorWalk, AnUnreadableSubdirectoryEndsTheWalkAndKeepsWhatWasReported)
{
    FileTree tree;
    tree.file("a");
    tree.directory("open/deeper");
    tree.file("open/deeper/y");
    tree.directory("open/locked");
    tree.file("open/locked/inside");
    std::filesystem::permissions(tree.root(), std::filesystem::perms::all ^ std::filesystem::perms::others_write ^
                                                  std::filesystem::perms::group_write);
    std::filesystem::permissions(tree.at("open/locked"), std::filesystem::perms::none);

    const WalkOutcome outcome = walkUnprivileged(tree.root(), GetParam().readThreads);
    if (!outcome.skipped.empty())
        GTEST_SKIP() << outcome.skipped;
    EXPECT_EQ(outcome.failure, "opendir(" + tree.at("open/locked").string() + ") failed: Permission denied");

    // Everything up to the locked directory's turn, and nothing from inside it.
    std::vector<std::string> expected;
    for (const auto& name : listing(tree.root()))
        expected.push_back(name == "open" ? "open/" : name);
    const auto inOpen = listing(tree.at("open"));
    for (const auto& name : inOpen)
        expected.push_back("open/" + name + "/");
    if (inOpen.front() == "deeper")
        expected.push_back("open/deeper/y");
    EXPECT_EQ(outcome.reported, expected);
}

}  // namespace
