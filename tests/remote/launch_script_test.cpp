/*
 * Checks the text, the mode and the lifetime of the scripts that tasks are launched through. The
 * first tests call writeLaunchScript directly and look at the file it leaves or refuses to write.
 * The later ones launch a local task whose script lands in the fixture's temporary directory, so
 * an empty listing of that directory means the script was removed. They provoke failures through
 * TMPDIR and the descriptor limit, which belong to the whole process; scoped objects put them back
 * before the next launch.
 */
#include <gtest/gtest.h>

#include <future>
#include <sys/resource.h>
#include <sys/stat.h>

#include "LaunchScript.h"
#include "RemoteTestSupport.h"
#include "drelm/nimcore/Exception.h"

namespace {

using namespace remotetest;
using drelm::remote::writeLaunchScript;

const std::string kCshFamily = "\nif ( -e /etc/csh.login ) source /etc/csh.login\nif ( -e /etc/csh.cshrc ) source "
                               "/etc/csh.cshrc\nif ( -e ~/.login ) source ~/.login\nif ( -e ~/.tcshrc ) source "
                               "~/.tcshrc\nif ( -e ~/.cshrc ) source ~/.cshrc\n\n\n";

TEST(LaunchScript, ShellLinePreambleAndCommandLine)
{
    // The preamble goes by the whole path of the shell: /bin/bash gets one, /usr/bin/bash does
    // not. A null shell falls back to the "#!/bin/sh" line but gets no preamble, unlike /bin/sh
    // given by name.
    struct Case {
        const char* shell;
        std::string expected;
    } cases[] = {
        { "/bin/sh",
            "#!/bin/sh\n\n if [ -e /etc/profile ]; then . /etc/profile; fi\nif [ -e ~/.profile ]; then . ~/.profile; "
            "fi\n\n\nrun\n" },
        { "/bin/csh", "#!/bin/csh\n" + kCshFamily + "run\n" },
        { "/bin/tsh", "#!/bin/tsh\n" + kCshFamily + "run\n" },
        { "/bin/bash",
            "#!/bin/bash\n\nif [ -e /etc/profile ]; then source /etc/profile;fi\nif [ -e ~/.bash_profile ]; then "
            "source "
            "~/.bash_profile;fi\nif [ -e ~/.bash_login ]; then source ~/.bash_login;fi\nif [ -e ~/.profile ]; then "
            "source  ~/.profile;fi\n\n\nrun\n" },
        { nullptr, "#!/bin/sh\nrun\n" },
        { "/bin/zsh", "#!/bin/zsh\nrun\n" },
        { "/usr/bin/bash", "#!/usr/bin/bash\nrun\n" },
    };
    TempDir dir;
    const mode_t oldMask = ::umask(0); // the mode must not depend on it
    for (const Case& c : cases) {
        // Each round uses the same name, so the script has to be unlinked at the end of the round;
        // writeLaunchScript refuses a name that exists.
        const std::string path = dir / "script";
        writeLaunchScript(path, c.shell, "run\n");
        EXPECT_EQ(readFile(path), c.expected) << (c.shell ? c.shell : "(null)");
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ::unlink(path.c_str());
    }
    ::umask(oldMask);
}

// The preamble is shell text: it must run in the shell it is for without complaint.
TEST(LaunchScript, PreamblesRunQuietly)
{
    TempDir dir;
    for (const char* shell : { "/bin/sh", "/bin/bash" }) {
        const std::string path = dir / "script";
        writeLaunchScript(path, shell, "echo ok\n");
        const std::string out = dir / "out";
        // Started by its path, so the "#!" line and the execute permission are put to use too.
        // Standard error goes to the same file, where any complaint from a profile would spoil the
        // comparison with "ok".
        ASSERT_EQ(std::system((path + " > " + out + " 2>&1").c_str()), 0) << shell;
        EXPECT_EQ(readFile(out), "ok\n") << shell;
        ::unlink(path.c_str());
    }
}

TEST(LaunchScript, NeverWritesThroughAnExistingFile)
{
    TempDir dir;
    const std::string path = dir / "taken";
    writeFile(path, "someone else's");
    ::symlink(path.c_str(), (dir / "link").c_str());
    // The link is refused for itself and not followed. EEXIST is what an exclusive create gives
    // for both a file and a link, even a link whose target could be written.
    for (const std::string& target : { path, dir / "link" }) {
        try {
            writeLaunchScript(target, "/bin/sh", "run\n");
            ADD_FAILURE() << "wrote " << target;
        } catch (const nimcore::CException& e) {
            EXPECT_EQ(e.getType(), nimcore::kSystemCallExceptionType);
            EXPECT_EQ(e.getError(), EEXIST);
            EXPECT_EQ(e.getMessage(), "failed to open file '" + target + "'");
        }
    }
    EXPECT_EQ(readFile(path), "someone else's");
}

class LaunchScriptOfTask : public IsolatedRun { };

TEST_F(LaunchScriptOfTask, IsRemovedOnceTheChildEnds)
{
    // The script runs as itself, so $0 names it.
    CRemoteTaskRef task = localTask("echo", "\"$0\"; ls -l \"$0\"");
    task->execute();
    std::string path;
    long size = 4096;
    // `size` goes in as the buffer's capacity and comes out as the length of the line, so it is
    // set to 4096 again before the second read. The length includes the newline, which is cut off
    // to get the path.
    nimcore::CBufferRef line = task->read(size);
    ASSERT_TRUE(line);
    path.assign(static_cast<const char*>(line->getBufferPtr()), size - 1);
    size = 4096;
    line = task->read(size);
    ASSERT_TRUE(line);
    // The first ten characters of an ls -l line are the type and the permissions; some systems add
    // a mark after them, which is left out of the comparison.
    EXPECT_EQ(std::string(static_cast<const char*>(line->getBufferPtr()), 10), "-rwx------");
    EXPECT_EQ(path.rfind(tmp.path() + "/", 0), 0u) << path;
    readAll(*task);
    EXPECT_EQ(task->waitForCompletion(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(tmp.entries().empty());
    // A file made under the name since is someone else's: the task, going, leaves it.
    std::ofstream(path) << "someone else's";
    // Drops the last reference and so destroys the task. Its destructor must not unlink by the
    // remembered path, as the script was already removed when the child ended.
    task = nullptr;
    EXPECT_EQ(readFile(path), "someone else's");
}

TEST_F(LaunchScriptOfTask, UncreatablePathFailsTheLaunchWithTheLockFree)
{
    ScopedEnv missing { "TMPDIR", tmp / "missing" };
    CRemoteTaskRef task = localTask("true");
    EXPECT_EQ(launchError([&] { task->execute(); }), ENOENT);
    EXPECT_FALSE(task->isRunning());
    long size = 10;
    // Reads from a second thread because a lock left held by the failed launch would block the
    // read; the timed wait turns that into a failed assertion.
    auto reading = std::async(std::launch::async, [&] { return task->read(size); });
    ASSERT_EQ(reading.wait_for(testing_support::kPatience), std::future_status::ready) << "the task lock is held";
    EXPECT_TRUE(reading.get().isNull());
}

// Leaves room for the launch script and the pipe, not for the terminal.
class DescriptorShortage {
public:
    // Leaves exactly `spare` descriptors free, if at least that many could be taken: it fills the
    // table with copies of descriptor 0 until dup fails, then closes `spare` of them.
    explicit DescriptorShortage(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &_old);
        rlimit low = _old;
        // Lowering the limit to just above what is open keeps the filling short; the usual limit
        // could take thousands of copies.
        low.rlim_cur = openDescriptorCount() + 16;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;)
            _held.push_back(fd);
        for (int i = 0; i < spare && !_held.empty(); ++i) {
            ::close(_held.back());
            _held.pop_back();
        }
    }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;
    ~DescriptorShortage()
    {
        for (int fd : _held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &_old);
    }

private:
    rlimit _old;
    std::vector<int> _held;
};

TEST_F(LaunchScriptOfTask, IsRemovedAfterAFailedLaunch)
{
    CRemoteTaskRef task = localTask("true");
    task->execute(); // starts what a first launch starts (the reaper)
    task->waitForCompletion();
    // Closes the first launch's terminal before the descriptors are counted, so that the count
    // after the failed launch is compared with a task that holds none.
    task->closeTerminal();
    {
        // A failure while descriptors are plenty first: a sanitizer runtime checks an
        // exception type it meets for the first time through a pipe of its own.
        ScopedEnv missing{"TMPDIR", tmp / "missing"};
        EXPECT_EQ(launchError([&] { task->execute(); }), ENOENT);
    }
    const size_t before = openDescriptorCount();
    long error;
    {
        // With three spare descriptors the launch gets past writing the script and fails with
        // EMFILE later. Only then does the empty directory below show that the script was removed
        // and not merely never written.
        DescriptorShortage shortage(3);
        error = launchError([&] { task->execute(); });
    }
    EXPECT_EQ(error, EMFILE);
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_EQ(openDescriptorCount(), before);
    // And it launches again afterwards.
    task->execute();
    EXPECT_EQ(task->waitForCompletion(), 0);
    EXPECT_TRUE(tmp.entries().empty());
}

} // namespace
