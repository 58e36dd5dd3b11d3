// The directory of the shared connections' master sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "ControlDirectory.h"
#include "RemoteTestSupport.h"

namespace {

using namespace remotetest;
using drelm::remote::controlSocketPath;
using drelm::remote::masterAnswers;
using drelm::remote::openControlDirectory;

// Uses lstat, so a symbolic link would show its own mode and not that of the directory it points
// to. The mask 07777 drops the file type but keeps the sticky, setuid and setgid bits beside the
// permissions, so 01777 and 0777 compare as different.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

const uid_t kUid = ::geteuid();
const std::string kName = "drelm-ssh-" + std::to_string(kUid);

TEST(ControlDirectory, IsMadeForTheOwnerOnlyWhateverTheMask)
{
    // With 0777 a plain mkdir of mode 0700 would leave no permission at all (0700 & ~0777 is 0),
    // so this mask shows that the mode does not depend on mkdir alone.
    for (mode_t mask : { 022, 077, 0777 }) {
        TempDir base;
        // The mask belongs to the whole process. The base is made before it changes and the old
        // value returns right after the call, so only openControlDirectory runs under it.
        const mode_t old = ::umask(mask);
        const std::string path = openControlDirectory({ base.path() }, kUid);
        ::umask(old);
        EXPECT_EQ(path, base / kName);
        EXPECT_EQ(modeOf(path), 0700u) << mask;
        // Found again as it is.
        EXPECT_EQ(openControlDirectory({ base.path() }, kUid), path);
    }
}

TEST(ControlDirectory, RefusesWhatOthersCouldEnterOrReplace)
{
    // `make` puts something under the name that openControlDirectory would use, and `found` is the
    // reason its message must give. The case for all users needs chmod after mkdir, since mkdir's
    // mode passes through the umask, which would clear the write bits for others.
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& elsewhere);
        const char* found;
    } cases[] = {
        { "open to the group", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0750); }, "mode is 0750" },
        { "open to all", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0777), ::chmod(p.c_str(), 01777); },
            "mode is 1777" },
        { "a link to a directory of ours",
            [](const std::string& p, const std::string& elsewhere) {
                ::mkdir(elsewhere.c_str(), 0700);
                ::symlink(elsewhere.c_str(), p.c_str());
            },
            "link or no directory" },
        { "a file", [](const std::string& p, const std::string&) { writeFile(p, "", 0600); }, "link or no directory" },
    };
    for (const Case& c : cases) {
        TempDir base;
        c.make(base / kName, base / "elsewhere");
        // A refusal has to be an exception and not a move to another name. The message must hold
        // both the reason and the full path, so that a user can find what is in the way.
        try {
            openControlDirectory({ base.path() }, kUid);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const nimcore::CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(c.found), std::string::npos) << c.what << ": " << e.getMessage();
            EXPECT_NE(std::string(e.getMessage()).find(base / kName), std::string::npos) << e.getMessage();
        }
    }
}

TEST(ControlDirectory, RefusesAnotherUsersDirectory)
{
    if (kUid != 0)
        GTEST_SKIP() << "needs root to give a directory away";
    TempDir base;
    ASSERT_EQ(::mkdir((base / kName).c_str(), 0700), 0);
    // The mode stays 0700, which is accepted for a directory of one's own, so the owner alone is
    // the reason to refuse.
    ASSERT_EQ(::chown((base / kName).c_str(), 65534, 65534), 0);
    EXPECT_THROW(openControlDirectory({ base.path() }, kUid), nimcore::CParamException);
}

// The exit status of `check` run in a child process as `uid`.
template <class Check> int asUser(uid_t uid, Check check)
{
    // The change of user happens in a child because it cannot be undone; the test itself goes on
    // as root. The child leaves by _exit, which skips the exit handlers and stream buffers it
    // inherited from the test program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user id is no longer root, the process may not change its
        // group ids. Setting the real, effective and saved ids together leaves no way back to
        // root. Exit status 100 stays apart from the codes 0 to 3 that the checks return.
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal gives 128 plus the signal's number, as in a shell, so signal 11
    // becomes 139 and cannot pass for a check's own result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A master that outlived the program that made it is still there for its own user
// only: another user with the same base gets a directory of its own and can neither
// reach that master nor remove its socket.
TEST(ControlDirectory, AMasterLeftBehindIsOutOfAnotherUsersReach)
{
    if (kUid != 0)
        GTEST_SKIP() << "needs root to act as two users";
    constexpr uid_t kOwner = 61001, kOther = 61002;
    TempDir base;
    ASSERT_EQ(::chmod(base.path().c_str(), 01777), 0); // as /tmp
    // The directory is made in a child running as the owner, so that it belongs to that user. The
    // comparison is made there too, because only an exit status comes back.
    ASSERT_EQ(asUser(kOwner, [&] { return openControlDirectory({ base.path() }, kOwner) == base / "drelm-ssh-61001" ? 0 : 1; }), 0);
    const std::string socket = controlSocketPath(base / "drelm-ssh-61001", "render", "build-7");
    // The test process, still root, makes the socket, so the file has to be handed to the owner
    // afterwards.
    BoundSocket master(socket, true);
    ASSERT_EQ(::lchown(socket.c_str(), kOwner, kOwner), 0);
    // Open to all: only the directory keeps the other user out.
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

    EXPECT_EQ(asUser(kOther,
                  [&] {
                      if (openControlDirectory({ base.path() }, kOther) != base / "drelm-ssh-61002")
                          return 1;
                      // masterAnswers also removes a socket that nobody answers, so this call is
                      // the other user's attempt at reaching the master and at deleting its socket
                      // in one. That the file survived is checked after the child has ended.
                      if (masterAnswers(socket))
                          return 2;
                      return std::filesystem::exists(controlSocketPath(base / "drelm-ssh-61002", "render", "build-7")) ? 3 : 0;
                  }),
        0) << "1: the other user got the owner's directory, 2: it reached the master, 3: it found a socket of its own";
    EXPECT_TRUE(std::filesystem::exists(socket));
    EXPECT_EQ(asUser(kOwner, [&] { return masterAnswers(socket) ? 0 : 1; }), 0) << "the owner no longer reaches its master";
}

TEST(ControlDirectory, TakesTheNextBaseWhereSocketPathsWouldNotFitOrNothingCanBeMade)
{
    TempDir base;
    // Counts for the length: "/" and 80 characters, "/drelm-ssh-" with at least one digit, and "/"
    // with the 16 characters of a socket name make 110, before the base itself is added. A Linux
    // socket address has room for 108.
    const std::string deep = base.path() + "/" + std::string(80, 'd');
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    // The first base is too deep and the second does not exist, so the third is taken.
    EXPECT_EQ(openControlDirectory({ deep, base / "missing", base.path() }, kUid), base / kName);
    // With no base left to fall back on, the call throws.
    EXPECT_THROW(openControlDirectory({ deep }, kUid), nimcore::CException);
}

TEST(ControlDirectory, TakesTheNextBaseWherePathsWouldReachSshChanged)
{
    TempDir base;
    // Each of these bases exists before the call, so it is passed over for the character in its
    // name and not for being missing.
    for (const char* name : { "with blank", "quote\"d", "dollar${HOME}", "per%dcent", "tab\tbed", "semi;colon", "back\\slash" }) {
        const std::string unsafe = base / name;
        ASSERT_TRUE(std::filesystem::create_directories(unsafe)) << name;
        EXPECT_EQ(openControlDirectory({ unsafe, base.path() }, kUid), base / kName) << name;
        // The name is judged before anything is made: a base that is passed over stays empty.
        EXPECT_FALSE(std::filesystem::exists(unsafe + "/" + kName)) << name;
    }
    // The counterpart: punctuation that must not be refused. A usable second base follows, so
    // refusing this one would show as a different path.
    const std::string fine = base / "build_7.x-y+z,u@v:w";
    ASSERT_TRUE(std::filesystem::create_directories(fine));
    EXPECT_EQ(openControlDirectory({ fine, base.path() }, kUid), fine + "/" + kName);
}

TEST(ControlDirectory, RemovesSocketsThatNoMasterAnswers)
{
    TempDir base;
    const std::string directory = base / kName;
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    BoundSocket live(directory + "/live", true);
    { BoundSocket killed(directory + "/killed", false); }
    // Where a master binds before it listens and renames.
    const std::string comingUp = directory + "/0123456789abcdef.Xq3vT9aLk2mPzR7w";
    // Stays bound but does not listen, so nobody answers here either. It must survive the clean-up
    // all the same, or a master just starting would lose its socket before the rename.
    BoundSocket binding(comingUp, false);
    writeFile(directory + "/file", "", 0600);
    // Called for its side effect: opening a directory that is already there clears out the dead
    // sockets. The plain file has to stay, since only sockets are candidates.
    openControlDirectory({ base.path() }, kUid);
    EXPECT_TRUE(std::filesystem::exists(directory + "/live"));
    EXPECT_FALSE(std::filesystem::exists(directory + "/killed"));
    EXPECT_TRUE(std::filesystem::exists(comingUp));
    EXPECT_TRUE(std::filesystem::exists(directory + "/file"));

    EXPECT_TRUE(masterAnswers(directory + "/live"));
    { BoundSocket killed(directory + "/later", false); }
    // Asking about a dead socket gives false and removes its file as well, while a path that never
    // existed is simply false.
    EXPECT_FALSE(masterAnswers(directory + "/later"));
    EXPECT_FALSE(std::filesystem::exists(directory + "/later"));
    EXPECT_FALSE(masterAnswers(directory + "/none"));
}

TEST(ControlDirectory, SocketNamesAreFixedInLengthAndDifferPerUserAndHost)
{
    const std::string a = controlSocketPath("/d", "render", "build-7");
    EXPECT_EQ(a.size(), std::string("/d/").size() + 16);
    EXPECT_EQ(a, controlSocketPath("/d", "render", "build-7"));
    EXPECT_NE(a, controlSocketPath("/d", "render", "build-8"));
    // Both pairs join to "renderbuild-7", so the name has to depend on where the user ends and the
    // host begins.
    EXPECT_NE(a, controlSocketPath("/d", "rende", "rbuild-7"));
    // A host of 255 characters still gives "/d/" and 16 characters, 19 in all. Without that fixed
    // length, openControlDirectory could not tell beforehand whether socket paths will fit.
    EXPECT_EQ(controlSocketPath("/d", "u", std::string(255, 'h')).size(), a.size());
}

} // namespace
