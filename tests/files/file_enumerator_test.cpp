#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileTree.h"
#include "drelm/CFileListEnumerator.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/URL.h"
#include "support/Process.h"

using namespace drelm;
using files_test::FileTree;
using nimcore::CSharedObjectRef;
using testing_support::openDescriptorCount;
using testing_support::threadCount;

namespace {

CURLRef directoryURL(const std::filesystem::path& path)
{
    return CURLRef(new CURL(nimcore::CSTR(path.c_str()), true));
}

// The names of a directory as the stream yields them, without "." and "..".
std::vector<std::string> listing(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        return names;
    while (const dirent* entry = readdir(stream))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    closedir(stream);
    return names;
}

// Each URL's path relative to `root`, with a "/" behind the directories' ones.
std::vector<std::string> relativePaths(const std::vector<CURLRef>& urls, const std::filesystem::path& root)
{
    std::vector<std::string> paths;
    const std::string prefix = root.string() + "/";
    for (const CURLRef& url : urls) {
        std::string path = url->getFileSystemPath(0)->str();
        EXPECT_TRUE(path.starts_with(prefix)) << path;
        path.erase(0, prefix.size());
        if (url->getString(false)->endsWith("/"))
            path += "/";
        paths.push_back(path);
    }
    return paths;
}

// Calls a test's function for every reported URL.
class CCallbackEnumerator : public CFileEnumerator {
public:
    CCallbackEnumerator(const CURLRef& url, bool recursive, std::function<void(const CURLRef&)> onEntry)
        : CFileEnumerator(url, recursive)
        , _onEntry(std::move(onEntry))
    {
    }
    void notify(const CURLRef& url) override { _onEntry(url); }

private:
    std::function<void(const CURLRef&)> _onEntry;
};

// Two files, a directory with a file, and every other kind of entry a listing can hold.
class FileEnumeratorTree : public ::testing::Test {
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
        enumerator->run();
        return enumerator->fileURLs();
    }

    FileTree tree;
};

TEST_F(FileEnumeratorTree, RecursiveWalkReportsEveryEntryBeforeWhatLiesBelow)
{
    auto expected = topLevel();
    ASSERT_EQ(expected.size(), 11u);
    expected.push_back("d/x");
    EXPECT_EQ(relativePaths(walk(true), tree.root()), expected);
}

TEST_F(FileEnumeratorTree, FlatWalkReportsTheDirectoryOnly)
{
    EXPECT_EQ(relativePaths(walk(false), tree.root()), topLevel());
}

TEST_F(FileEnumeratorTree, EveryURLNamesItsEntryAndOnlyDirectoriesAreMarked)
{
    for (const CURLRef& url : walk(true)) {
        const std::string path = url->getFileSystemPath(0)->str();
        SCOPED_TRACE(path);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << "the URL names no entry";
        EXPECT_EQ(url->getString(false)->endsWith("/"), S_ISDIR(status.st_mode));
    }
}

TEST_F(FileEnumeratorTree, ASecondRunAppendsAnotherSet)
{
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), false));
    enumerator->run();
    enumerator->run();
    const auto once = topLevel();
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(relativePaths(enumerator->fileURLs(), tree.root()), twice);
}

TEST(FileEnumerator, AnEmptyDirectoryReportsNothing)
{
    FileTree tree;
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(tree.root()), true));
    enumerator->run();
    EXPECT_TRUE(enumerator->fileURLs().empty());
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

std::string walkFailure(const CURLRef& url)
{
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(url, true));
    try {
        enumerator->run();
    } catch (const nimcore::CParamException& e) {
        return e.getMessage();
    }
    return "(no failure)";
}

TEST(FileEnumerator, ADirectoryThatCannotBeOpenedIsAnError)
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(walkFailure(c.url), c.message);
}

TEST(FileEnumerator, AtMostOneStreamIsOpenInADeepTree)
{
    FileTree tree;
    std::string path;
    for (int level = 0; level < 30; ++level) {
        path += "level/";
        tree.directory(path);
        tree.file(path + "file");
    }
    const size_t before = openDescriptorCount();
    size_t most = before;
    int reported = 0;
    CSharedObjectRef<CCallbackEnumerator> enumerator(
        new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef&) {
            most = std::max(most, openDescriptorCount());
            ++reported;
        }));
    enumerator->run();
    EXPECT_EQ(reported, 60);
    EXPECT_EQ(most - before, 1u);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FileEnumerator, AnExceptionFromNotifyClosesTheStreamAndEndsTheWalk)
{
    FileTree tree;
    for (const char* name : {"one", "two", "three"})
        tree.file(name);
    const size_t before = openDescriptorCount();
    int reported = 0;
    CSharedObjectRef<CCallbackEnumerator> enumerator(
        new CCallbackEnumerator(directoryURL(tree.root()), true, [&](const CURLRef&) {
            if (++reported == 2)
                nimcore::throwParam("stop at %d", reported);
        }));
    try {
        enumerator->run();
        FAIL() << "the exception from notify was lost";
    } catch (const nimcore::CParamException& e) {
        EXPECT_STREQ(e.getMessage(), "stop at 2");
    }
    EXPECT_EQ(reported, 2);
    EXPECT_EQ(openDescriptorCount(), before);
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

WalkOutcome walkAndCollect(const std::filesystem::path& root)
{
    WalkOutcome outcome;
    CSharedObjectRef<CFileListEnumerator> enumerator(new CFileListEnumerator(directoryURL(root), true));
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
WalkOutcome walkUnprivileged(const std::filesystem::path& root)
{
    if (geteuid() != 0)
        return walkAndCollect(root);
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
            const WalkOutcome outcome = walkAndCollect(root);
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

TEST(FileEnumerator, AnUnreadableSubdirectoryEndsTheWalkAndKeepsWhatWasReported)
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

    const WalkOutcome outcome = walkUnprivileged(tree.root());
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
