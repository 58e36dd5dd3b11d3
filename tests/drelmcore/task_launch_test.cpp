// What launch() does with the hooks, the child's program and its end.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drelmcore/TaskTestSupport.h"
#include "support/ConsoleCapture.h"
#include "support/ScopedEnv.h"

using namespace drelmtest;
using Events = std::vector<std::string>;

TEST(TaskLaunch, HooksRunInOrderAndOnExecInTheChild)
{
    Pipe marker;
    RecordingTask task("/bin/true");
    task.watchMarker(marker);
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    ASSERT_TRUE(task.waitForExit());
    // The marker was in the pipe by post_fork(): on_exec() ran in the child before the program.
    EXPECT_EQ(task.events(), (Events{"on_fork", "post_fork after E", "on_exit"}));
    // By the time post_fork() runs the outcome of the launch is known: error 0 and a real pid.
    EXPECT_EQ(task.postForkLaunchError, 0);
    EXPECT_GT(task.postForkPid, 0);
    EXPECT_EQ(task.exitStatus(), 0);
}

TEST(TaskLaunch, OnExitGetsTheExitCodeOr128PlusTheSignal)
{
    // Done before the first descriptor snapshot, so that whatever the reaper keeps open from its
    // first use on does not count as a leak.
    warmUpReaper();
    struct Case {
        const char* script;
        // A normal end passes its exit code through. A death by signal gives 128 plus the signal's
        // number, so SIGTERM (15) is 143 and SIGKILL (9) is 137.
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::set<int> before = openDescriptorSet();
        const char* args[] = {"sh", "-c", c.script, nullptr};
        RecordingTask task("/bin/sh", args);
        ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
        pid_t child = task.pid();
        // Leaves the reaping to the reaper thread; the probe below then tells a reaped child from
        // a zombie.
        ASSERT_TRUE(task.waitUntilIdle());
        EXPECT_EQ(task.exitStatus(), c.status);
        EXPECT_EQ(task.exitCount(), 1);
        EXPECT_EQ(probeChild(child), ChildState::gone);
        EXPECT_EQ(openDescriptorSet(), before) << "a descriptor was left open";
    }
}

TEST(TaskLaunch, ChildGetsTheArgumentsEnvironmentAndDirectoryCopiedAtConstruction)
{
    std::string path = "/bin/sh";
    // With -c, sh takes the word after the script as $0, so "zero" in the output proves that the
    // argument arrived.
    std::vector<std::string> args = {"sh", "-c", "printf '%s|%s|%s' \"$0\" \"$FOO\" \"$(pwd)\"", "zero"};
    std::vector<std::string> env = {"FOO=bar baz"};
    std::string directory = "/";
    // Both arrays point into the strings above, which are overwritten in place at the same length
    // below. A task that had kept these pointers would launch with runs of x.
    const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), nullptr};
    const char* envp[] = {env[0].c_str(), nullptr};
    Pipe out;
    RecordingTask task(path.c_str(), argv, envp, directory.c_str());
    // The caller's texts change after construction: the task kept its own copies.
    for (std::string* text : {&path, &args[0], &args[1], &args[2], &args[3], &env[0], &directory})
        text->assign(text->size(), 'x');
    task.stdoutFd = out.writeEnd;
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    // As long as this process holds a write end, readAll() would see no end of file, even after
    // the child has ended.
    out.closeWrite();
    EXPECT_EQ(out.readAll(), "zero|bar baz|/");
    ASSERT_TRUE(task.waitForExit());
    EXPECT_EQ(task.exitStatus(), 0);
}

TEST(TaskLaunch, NullArgumentsEnvironmentAndDirectoryMeanThePathTheCurrentOnesAndHere)
{
    testing_support::ScopedEnv variable("DRELM_TASK_TEST", "inherited");
    Pipe in, out;
    const char script[] = "printf '%s|%s|%s' \"$0\" \"$DRELM_TASK_TEST\" \"$(pwd)\"\n";
    // The short script fits into the pipe's buffer, so it can be written before anyone reads. The
    // - 1 leaves out the terminating null.
    ASSERT_EQ(::write(in.writeEnd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
    in.closeWrite();
    // This path cannot be launched, so success shows that the one set in on_fork() was used.
    RecordingTask task("/nonexistent/program");
    // Set in on_fork(), as a subclass that writes its own script does.
    task.onForkAction = [](RecordingTask& t) { t.setPath(std::string("/bin/sh").c_str()); };
    task.stdinFd = in.readEnd;
    task.stdoutFd = out.writeEnd;
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    out.closeWrite();
    // $0 is "/bin/sh", not the path given at construction: the default argument is taken from the
    // path as on_fork() left it. With no further arguments, sh reads its script from stdin.
    EXPECT_EQ(out.readAll(), "/bin/sh|inherited|" + std::filesystem::current_path().string());
    ASSERT_TRUE(task.waitForExit());
}

namespace {

// Shared between the signal handler and the test, hence atomic; the test resets it before the
// launch.
std::atomic<int> handledSignals = 0;

void countSignal(int)
{
    ++handledSignals;
}

// The launching thread's signal mask as /proc shows it, in hexadecimal.
std::string blockedSignalsOf(const std::string& status)
{
    // The 7 is the length of "SigBlk:". The result runs up to the end of the line and keeps the
    // tab after the colon, so callers must compare with the tab included. A missing field gives an
    // empty string.
    const auto at = status.find("SigBlk:");
    return at == std::string::npos ? "" : status.substr(at + 7, status.find('\n', at) - at - 7);
}

}  // namespace

// A handler of ours run in the child before the program would count here, in our memory.
TEST(TaskLaunch, ChildRunsNoSignalHandlerOfTheHostProgram)
{
    struct sigaction action {}, previous {};
    action.sa_handler = countSignal;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    handledSignals = 0;
    RecordingTask task("/bin/true");
    task.signalInChild = SIGUSR1;
    // The result is left unchecked: the default action of SIGUSR1 ends a process, so the launch
    // need not succeed, and just the handler's count matters here.
    task.launch();
    ASSERT_TRUE(task.waitForExit());
    EXPECT_EQ(handledSignals, 0);
    ::kill(::getpid(), SIGUSR1);  // the handler is still ours, and counts
    // A signal sent to the whole process may be handled on another thread, so the count can lag
    // behind kill().
    EXPECT_TRUE(eventually([] { return handledSignals == 1; }));
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(TaskLaunch, ProgramGetsTheLaunchingThreadsSignalMaskAndTheThreadKeepsIt)
{
    sigset_t usr2, before, after;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    Pipe output;
    const char* args[] = {"cat", "/proc/self/status", nullptr};  // no shell: it would clear the mask
    RecordingTask task("/bin/cat", args);
    task.stdoutFd = output.writeEnd;
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    output.closeWrite();
    const std::string status = output.readAll();
    ASSERT_TRUE(task.waitForExit());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Bit n - 1 of the mask stands for signal n: SIGUSR2 is 12 on common Linux platforms, so bit
    // 11 is set, which is 0x800. This holds only if the thread blocked nothing else when the test
    // began.
    EXPECT_EQ(blockedSignalsOf(status), "\t0000000000000800") << "SIGUSR2 alone";
    // The mask was read right after launch(), so a signal blocked for the launch and not released
    // again would show here.
    for (int signal = 1; signal < NSIG; ++signal)
        EXPECT_EQ(sigismember(&after, signal), signal == SIGUSR2) << "signal " << signal;
}

// Every way a launch can fail, and what each leaves behind: nothing.
TEST(TaskLaunch, FailuresReturnMinusOneWithErrnoAndLeaveNoChild)
{
    warmUpReaper();
    const char* sleeper[] = {"sleep", "30", nullptr};
    struct Case {
        const char* name;
        const char* path;
        const char* const* args;
        const char* directory;
        // What the hooks are told to return. Zero lets the launch go on; another value makes it
        // fail and becomes its errno, unless an earlier failure already set one.
        int onFork, onExec, postFork;
        int error;
        // Differs from error only where post_fork() itself fails: it still sees 0, and its own 9
        // then becomes the errno.
        int launchError;  // as post_fork() sees it
        Events events;
        // Whether a child ever existed. If so, on_exit() reports its end: 127 when it never got as
        // far as the program, 137 (128 + SIGKILL) when the running program was killed.
        bool forked;
        int exitStatus;  // when forked
    } cases[] = {
        {"on_fork fails", "/bin/true", nullptr, nullptr, 5, 0, 0, 5, 0, {"on_fork"}, false, 0},
        {"no path", nullptr, nullptr, nullptr, 0, 0, 0, EINVAL, EINVAL, {"on_fork", "post_fork"}, false, 0},
        {"on_exec fails", "/bin/true", nullptr, nullptr, 0, 7, 0, 7, 7, {"on_fork", "post_fork", "on_exit"}, true, 127},
        {"post_fork's result is ignored once the launch failed", "/bin/true", nullptr, nullptr, 0, 7, 9, 7, 7,
         {"on_fork", "post_fork", "on_exit"}, true, 127},
        {"the program does not exist", "/nonexistent/program", nullptr, nullptr, 0, 0, 0, ENOENT, ENOENT,
         {"on_fork", "post_fork", "on_exit"}, true, 127},
        {"the program is no executable", "/etc/passwd", nullptr, nullptr, 0, 0, 0, EACCES, EACCES,
         {"on_fork", "post_fork", "on_exit"}, true, 127},
        {"the directory does not exist", "/bin/true", nullptr, "/nonexistent/dir", 0, 0, 0, ENOENT, ENOENT,
         {"on_fork", "post_fork", "on_exit"}, true, 127},
        {"post_fork fails: the running child is killed", "/bin/sleep", sleeper, nullptr, 0, 0, 9, 9, 0,
         {"on_fork", "post_fork", "on_exit"}, true, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<int> before = openDescriptorSet();
        RecordingTask task(c.path, c.args, nullptr, c.directory);
        task.onForkResult = c.onFork;
        task.onExecResult = c.onExec;
        task.postForkResult = c.postFork;
        // Cleared so that a value left from the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(task.launch(), -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        // Everything happened before launch() returned.
        EXPECT_EQ(task.events(), c.events);
        EXPECT_FALSE(task.isRunning());
        // A failing on_fork() is the one case with a single event. post_fork() did not run then,
        // so there is nothing it recorded to compare.
        if (c.events.size() > 1) {
            EXPECT_EQ(task.postForkLaunchError, c.launchError);
            EXPECT_EQ(task.postForkPid > 0, c.forked);
        }
        if (c.forked) {
            EXPECT_EQ(task.exitStatus(), c.exitStatus);
            EXPECT_EQ(probeChild(task.pid()), ChildState::gone) << "the child is left running or a zombie";
        } else {
            EXPECT_EQ(task.pid(), -1);
        }
        // The task is still alive at this point, so its destructor cannot be what closed the
        // descriptors; the failed launch must have done it.
        EXPECT_EQ(openDescriptorSet(), before) << "a descriptor was left open";
        // Nothing is stuck: the same launch fails the same way again, and not as busy.
        EXPECT_EQ(task.launch(), -1);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
}

TEST(TaskLaunch, FailedPostForkKillsTheProcessGroupTheChildLeads)
{
    // The child leads a session (as a task on a terminal does) and starts a grandchild in its
    // group that outlives every wait here unless it is killed.
    const char* args[] = {"sh", "-c", "sleep 1000 & echo $!; wait", nullptr};
    Pipe out;
    RecordingTask task("/bin/sh", args);
    // As session leader the child also leads a process group with its own pid as the group's id,
    // and the sleep started by the script belongs to that group.
    task.newSession = true;
    task.stdoutFd = out.writeEnd;
    pid_t grandchild = -1;
    task.postForkAction = [&](RecordingTask&) {
        // Without this, the loop below would block forever if the shell ended without printing a
        // pid, since this process would itself keep the pipe open.
        out.closeWrite();
        std::string line;
        char c;
        // Reads single bytes and stops at the newline. Waiting for end of file would not do, as
        // the sleeping grandchild holds the write end too.
        while (::read(out.readEnd, &c, 1) == 1 && c != '\n')
            line += c;
        grandchild = line.empty() ? -1 : std::stoi(line);
        return 9;
    };
    EXPECT_EQ(task.launch(), -1);
    EXPECT_EQ(errno, 9);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(task.exitStatus(), 128 + SIGKILL);
    // The grandchild is not ours to reap: once its shell is dead it passes to another parent, so
    // its disappearance can take a moment after the kill.
    if (!eventually([&] { return !processAlive(grandchild); })) {
        ADD_FAILURE() << "the grandchild " << grandchild << " survived";
        ::kill(grandchild, SIGKILL);
    }
}

TEST(TaskLaunch, LaunchWhileTheChildRunsIsBusy)
{
    Pipe in;
    RecordingTask task("/bin/cat");
    // cat reads from a pipe whose write end the test holds, so it runs for exactly as long as the
    // test wants.
    task.stdinFd = in.readEnd;
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    EXPECT_TRUE(task.isRunning());
    errno = 0;
    EXPECT_EQ(task.launch(), -1);
    EXPECT_EQ(errno, EBUSY);
    in.closeWrite();  // cat ends
    ASSERT_TRUE(task.waitUntilIdle());
    // Each hook appears once, so the refused launch ran none of them.
    EXPECT_EQ(task.events(), (Events{"on_fork", "post_fork", "on_exit"}));
    EXPECT_EQ(task.exitStatus(), 0);
}

TEST(TaskLaunch, IsRunningTurnsFalseOnlyAfterOnExitReturned)
{
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> finished{false};
        RecordingTask task("/bin/true");
        // The pause widens the gap between the child's end and the return of on_exit(). A task
        // that turned idle too early would be caught in it, and the rounds repeat the race.
        task.onExitAction = [&](int) {
            std::this_thread::sleep_for(20ms);
            finished = true;
        };
        ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
        ASSERT_TRUE(task.waitUntilIdle());
        EXPECT_TRUE(finished) << "isRunning() was false before on_exit() returned";
    }
}

TEST(TaskLaunch, WaitForExitReapsOnTheWaitingThreadAndReturnsOnceOnExitReturned)
{
    Pipe in;
    RecordingTask task("/bin/cat");
    task.stdinFd = in.readEnd;
    std::thread::id reportedOn;
    std::atomic<bool> returned{false};
    task.onExitAction = [&](int) {
        reportedOn = std::this_thread::get_id();
        std::this_thread::sleep_for(20ms);
        returned = true;
    };
    // The qualified name calls the base class's own wait directly, not the helper's version, which
    // returns a bool.
    task.CTask::waitForExit();  // nothing runs: at once
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    // Closing the pipe needs a thread of its own, because this one is blocked in the wait until
    // cat ends. The delay gives the wait time to begin first.
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);  // the wait has begun: cat ends only now
        in.closeWrite();
    });
    task.CTask::waitForExit();
    closer.join();
    EXPECT_TRUE(returned) << "waitForExit() returned before on_exit() did";
    EXPECT_FALSE(task.isRunning());
    // on_exit() runs on whichever thread reaps the child, so the recorded id tells who did it.
    EXPECT_EQ(reportedOn, std::this_thread::get_id()) << "the end was not reaped by the waiting thread";
    EXPECT_EQ(task.exitCount(), 1);
    EXPECT_EQ(task.exitStatus(), 0);
    // Straight on: no EBUSY from an on_exit() still running elsewhere.
    task.stdinFd = -1;
    // /bin/false ends with 1, which sets the second run's status apart from the first run's 0.
    task.setPath("/bin/false");
    ASSERT_EQ(task.launch(), 0) << std::strerror(errno);
    task.CTask::waitForExit();
    EXPECT_EQ(task.exitCount(), 2);
    EXPECT_EQ(task.exitStatus(), 1);
}

TEST(TaskLaunch, AThrowingHookCountsAsECANCELEDAndIsLogged)
{
    // Installed before the tasks and therefore destroyed after them, so that it catches what their
    // hooks log.
    testing_support::ConsoleCapture console;

    RecordingTask failing("/bin/true");
    failing.onForkAction = [](RecordingTask&) { throw std::runtime_error("no script"); };
    EXPECT_EQ(failing.launch(), -1);
    EXPECT_EQ(errno, ECANCELED);

    // The reaper survives an on_exit() that throws, and goes on reporting.
    RecordingTask throwing("/bin/true");
    throwing.onExitAction = [](int) { throw std::runtime_error("boom"); };
    ASSERT_EQ(throwing.launch(), 0);
    // An exception from on_exit() must still leave the task idle, or this wait would fail.
    ASSERT_TRUE(throwing.waitUntilIdle());
    RecordingTask next("/bin/true");
    ASSERT_EQ(next.launch(), 0);
    EXPECT_TRUE(next.waitForExit());

    // The list is compared as a whole: each exception gives one line naming its hook, and the
    // ordinary third task adds none.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"CTask::on_fork: uncaught exception: no script",
                                               "CTask::on_exit: uncaught exception: boom"}));
}

TEST(TaskShell, IsTheEffectiveUsersLoginShell)
{
    RecordingTask task("/bin/true");
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const char* shell = task.shell();
    // A missing shell field and an empty one are treated alike: shell() then gives null.
    if (!entry->pw_shell || !*entry->pw_shell) {
        EXPECT_EQ(shell, nullptr);
    } else {
        ASSERT_NE(shell, nullptr);
        EXPECT_STREQ(shell, entry->pw_shell);
    }
    // Compares the addresses, not the texts: a second call must return the same pointer, so a
    // caller may hold on to the first.
    EXPECT_EQ(task.shell(), shell) << "the text must stay where it is while the task lives";
}
