/*
 * Runs shell commands as local tasks and checks their output, their exit status and the state a
 * task is in before, between and after launches. A typical test sets up the task, calls execute(),
 * reads until a null buffer comes back and then takes the status from waitForCompletion(). `size`
 * carries the capacity into read() and the length out of it, so loops set it again before each
 * call. The fixture's temporary directory shows whether a launch script was left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "RemoteTestSupport.h"
#include "drelm/nimcore/Exception.h"

namespace {

using namespace remotetest;

class LocalRun : public IsolatedRun { };

TEST_F(LocalRun, OutputAndExitStatus)
{
    // The arguments are shell text, not a list of words, so "; exit 7" ends the script's shell and
    // "$$" is that shell's own process. Killing it gives 128 + 15 = 143, and 127 is the shell's
    // status for a command it cannot find. Standard error comes back in the same stream as the
    // output.
    struct Case {
        const char* command;
        const char* arguments;
        std::string output;
        int status;
    } cases[] = {
        { "echo", "hello world", "hello world\n", 0 },
        { "printf", "'a\\nb\\n'; exit 7", "a\nb\n", 7 },
        { "echo", "to stderr >&2; exit 200", "to stderr\n", 200 },
        { "false", nullptr, "", 1 },
        { "kill", "-TERM $$", "", 128 + SIGTERM },
        { "no-such-command-here", "2>/dev/null", "", 127 },
    };
    for (const Case& c : cases) {
        CRemoteTaskRef task = localTask(c.command, c.arguments);
        task->execute();
        EXPECT_EQ(readAll(*task), c.output) << c.command;
        EXPECT_EQ(task->waitForCompletion(), c.status) << c.command;
        EXPECT_EQ(task->status(), c.status);
    }
}

TEST_F(LocalRun, EnvironmentPreflightAndWorkingDirectory)
{
    // The quote, the blanks and the $(dir) must all reach the shell as plain characters; unquoted,
    // $(dir) would be run as a command.
    const std::string dir = tmp / "it's a $(dir)";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    CRemoteTaskRef task = localTask("echo", "\"$A|$B|$(pwd)\"");
    // The entries are read as shell text, so the quotes around 'two words' vanish. The preflight
    // script runs after them and sees A as "one", which it turns into "pre-one".
    const char* env[] = { "A=one", "B='two words'", nullptr };
    task->setRemoteEnv(env);
    task->setPreflightScript(CSTR("# set up\nA=\"pre-$A\"\n"));
    task->setWorkingDirectory(CSTR(dir.c_str()));
    task->execute();
    EXPECT_EQ(readAll(*task), "pre-one|two words|" + dir + "\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

TEST_F(LocalRun, CommandDoesNotRunWhereItsDirectoryIsMissing)
{
    CRemoteTaskRef task = localTask("echo", "ran");
    task->setWorkingDirectory(CSTR("/no/such/directory"));
    task->execute();
    // Looks only for the absence of "ran", because the shell may print its own message about the
    // missing directory.
    EXPECT_EQ(readAll(*task).find("ran"), std::string::npos);
    EXPECT_NE(task->waitForCompletion(), 0);
}

// A piece holds at most the capacity less one byte, for the NUL after it.
TEST_F(LocalRun, LinesComeInPiecesOfTheCapacityLessOne)
{
    constexpr long kCapacity = 100;
    // 98 characters and a newline fill one piece of 99. One character more spills the newline into
    // a piece of its own, and 249 + 1 = 250 bytes come as 99 + 99 + 52.
    struct Case {
        const char* arguments;
        std::vector<long> sizes;
    } cases[] = {
        { "'%98s\\n' x", { 99 } },
        { "'%99s\\n' x", { 99, 1 } },
        { "'%99s' x", { 99 } },
        { "'%249s\\n' x", { 99, 99, 52 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CRemoteTaskRef task = localTask("printf", c.arguments);
        task->execute();
        std::vector<long> sizes;
        long size = kCapacity;
        while (nimcore::CBufferRef piece = task->read(size)) {
            sizes.push_back(size);
            // getLength() tells the capacity asked for, not how much was read; the length of the
            // piece is in `size`, and the NUL stands right behind it.
            EXPECT_EQ(piece->getLength(), kCapacity);
            EXPECT_EQ(static_cast<const char*>(piece->getBufferPtr())[size], '\0');
            size = kCapacity;
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(size, 0) << "the end";
        // A read after the end gives null again and sets `size` to 0, unlike a read on a task that
        // has no terminal, which leaves `size` alone.
        size = kCapacity;
        EXPECT_TRUE(task->read(size).isNull()) << "a read after the end";
        EXPECT_EQ(size, 0) << "a read after the end";
        EXPECT_EQ(task->waitForCompletion(), 0);
    }
}

TEST_F(LocalRun, NulInsideALineEndsItsLength)
{
    CRemoteTaskRef task = localTask("printf", "'ab\\000cd\\nef\\na\\000%200s\\n' x");
    task->execute();
    long size = 4096;
    nimcore::CBufferRef line = task->read(size);
    ASSERT_TRUE(line);
    EXPECT_EQ(size, 2);
    // The reported length stops at the first NUL, as strlen would, giving 2. The rest of the line
    // is in the buffer nonetheless, up to its newline and the closing NUL.
    EXPECT_EQ(std::string(static_cast<const char*>(line->getBufferPtr()), 7), std::string("ab\0cd\n\0", 7));
    size = 4096;
    ASSERT_TRUE(task->read(size));
    EXPECT_EQ(size, 3);
    // The NUL counts towards the piece's capacity, as any byte does.
    for (long expected : { 1L, 99L, 5L }) {
        size = 100;
        ASSERT_TRUE(task->read(size));
        EXPECT_EQ(size, expected);
    }
    size = 100;
    EXPECT_TRUE(task->read(size).isNull());
    EXPECT_EQ(task->waitForCompletion(), 0);
}

TEST_F(LocalRun, LinesSplitAcrossPipeReadsComeWhole)
{
    // The pause makes "abc" and "def" arrive separately, though they are one line. The 40000
    // numbers are about 229 kB, far more than a single read of the pipe returns, so many lines
    // straddle two reads.
    CRemoteTaskRef task = localTask("printf", "abc; sleep 0.2; printf 'def\\n'; seq 1 40000");
    task->execute();
    std::string expected = "abcdef\n";
    for (int i = 1; i <= 40000; ++i)
        expected += std::to_string(i) + "\n";
    std::vector<std::string> lines;
    for (long size = 4096; nimcore::CBufferRef line = task->read(size); size = 4096)
        lines.emplace_back(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
    ASSERT_EQ(lines.size(), 40001u);
    EXPECT_EQ(lines.front(), "abcdef\n");
    std::string all;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.ends_with('\n') && line.find('\n') == line.size() - 1) << line;
        all += line;
    }
    EXPECT_EQ(all, expected);
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// A buffer the caller still holds is never filled with a later line, whatever its capacity.
TEST_F(LocalRun, LinesKeptByTheCallerStayIntact)
{
    CRemoteTaskRef task = localTask("seq", "1 300");
    task->execute();
    std::vector<std::pair<nimcore::CBufferRef, std::string>> kept;
    for (int number = 1; number <= 300; ++number) {
        // Every third read asks for another capacity and every second line is kept, so buffers of
        // both sizes are held while others are released and could be used again.
        long size = number % 3 == 0 ? 100 : 4096;
        nimcore::CBufferRef line = task->read(size);
        ASSERT_TRUE(line);
        const std::string text(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
        ASSERT_EQ(text, std::to_string(number) + "\n");
        if (number % 2 == 0)
            kept.emplace_back(line, text);
    }
    for (const auto& [line, text] : kept)
        EXPECT_EQ(static_cast<const char*>(line->getBufferPtr()), text);
    EXPECT_EQ(task->waitForCompletion(), 0);
}

TEST_F(LocalRun, ReadCapacityOutsideWhatFgetsTakesIsRefused)
{
    CRemoteTaskRef task = localTask("echo", "x");
    task->execute();
    // fgets takes its size as an int, which INT_MAX + 1 exceeds, and needs one byte for the NUL,
    // so a capacity of 1 could never return any data. A refused read leaves `size` as it was.
    for (long capacity : { -5L, 0L, 1L, static_cast<long>(INT_MAX) + 1 }) {
        long size = capacity;
        try {
            task->read(size);
            ADD_FAILURE() << "read with capacity " << capacity;
        } catch (const nimcore::CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(std::to_string(capacity)), std::string::npos) << e.getMessage();
        }
        EXPECT_EQ(size, capacity);
    }
    // The smallest capacity allowed, for one byte and the NUL. That it succeeds also shows that
    // the refused reads did not end the output.
    long size = 2;
    ASSERT_TRUE(task->read(size));
    EXPECT_EQ(size, 1);
    readAll(*task);
    task->waitForCompletion();
}

TEST_F(LocalRun, NeverLaunchedTask)
{
    CRemoteTaskRef task = localTask("true");
    long size = 64;
    EXPECT_TRUE(task->read(size).isNull());
    EXPECT_EQ(size, 64);
    // 9999 stands for a task that was never launched; waitForCompletion() returns it at once, with
    // no child to wait for.
    EXPECT_EQ(task->status(), 9999);
    EXPECT_EQ(task->waitForCompletion(), 9999);
    // An empty buffer has nothing to deliver and so succeeds without a terminal, while a single
    // byte already fails.
    EXPECT_NO_THROW(task->write(new nimcore::CBuffer(0, false)));
    try {
        task->write(new nimcore::CBuffer("x", 1, true));
        ADD_FAILURE() << "write before a launch";
    } catch (const nimcore::CParamException& e) {
        EXPECT_STREQ(e.getMessage(), "Failed to write entire buffer to tty");
    }
}

TEST_F(LocalRun, WriteAfterCloseTerminalThrows)
{
    CRemoteTaskRef task = localTask("true");
    task->execute();
    task->waitForCompletion();
    task->closeTerminal();
    EXPECT_THROW(task->write(new nimcore::CBuffer("x", 1, true)), nimcore::CParamException);
    long size = 64;
    // Once the terminal is closed, reads behave as before any launch: null, with `size` unchanged
    // and not 0.
    EXPECT_TRUE(task->read(size).isNull());
    EXPECT_EQ(size, 64);
}

TEST_F(LocalRun, InputReachesTheCommandThroughTheTerminal)
{
    CRemoteTaskRef task = localTask("read", "-r line; echo \"got $line\"");
    task->execute();
    task->write(new nimcore::CBuffer("typed\n", 6, true));
    // The output holds the answer only. A terminal with echo on would return the typed line as
    // well.
    EXPECT_EQ(readAll(*task), "got typed\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

TEST_F(LocalRun, SecondLaunchStartsAfresh)
{
    CRemoteTaskRef task = localTask("echo", "$$");
    task->execute();
    const std::string first = readAll(*task);
    EXPECT_EQ(task->waitForCompletion(), 0);
    // The same task object is given another command. Neither the output nor the status 0 of the
    // first launch may show up in the second.
    task->setCommand(CSTR("exit"), CSTR("3"));
    task->execute();
    EXPECT_EQ(readAll(*task), "");
    EXPECT_EQ(task->waitForCompletion(), 3);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(tmp.entries().empty());
}

// The kernel refuses the launch script (an environment string beyond what execve takes).
TEST_F(LocalRun, FailedExecRemovesTheScriptAndRecordsTheStatus)
{
    CRemoteTaskRef task = localTask("echo", "ran");
    {
        // Linux limits a single environment string to 128 KiB with the usual page size, so 200000
        // characters make execve fail with E2BIG.
        ScopedEnv huge("DRELM_TEST_HUGE", std::string(200000, 'x'));
        EXPECT_EQ(launchError([&] { task->execute(); }), E2BIG);
    }
    EXPECT_TRUE(tmp.entries().empty());
    EXPECT_FALSE(task->isRunning());
    // The failed exec is recorded as 127, the status a shell gives for a command it cannot run,
    // and waiting returns it without blocking. With the variable gone, the same task launches
    // normally.
    EXPECT_EQ(task->status(), 127);
    EXPECT_EQ(task->waitForCompletion(), 127);
    task->execute();
    EXPECT_EQ(readAll(*task), "ran\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// The ended launch before must not count for this one: the wait blocks until this
// child ends, and spends no processor time meanwhile.
TEST_F(LocalRun, EachLaunchWaitsForItsOwnEnd)
{
    CRemoteTaskRef task = localTask("exit", "4");
    task->execute();
    EXPECT_EQ(task->waitForCompletion(), 4);
    task->setCommand(CSTR("sleep"), CSTR("1; exit 5"));
    task->execute();
    // Counts the processor time of the calling thread alone. A wait that polls without sleeping
    // would use about a second here, one that blocks almost nothing.
    const auto cpu = [] {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec + now.tv_nsec / 1e9;
    };
    const double before = cpu();
    EXPECT_EQ(task->waitForCompletion(), 5);
    EXPECT_LT(cpu() - before, 0.25) << "seconds of processor time spent waiting";
}

TEST_F(LocalRun, DestroyingARunningTaskLeavesNothingOpen)
{
    // The first launch in a process may open descriptors that stay open for later ones, so one is
    // run and destroyed before the count is taken.
    CRemoteTaskRef warmUp = localTask("true");
    warmUp->execute();
    warmUp->waitForCompletion();
    warmUp = nullptr;
    const size_t descriptors = openDescriptorCount();
    {
        CRemoteTaskRef task = localTask("sleep", "0.2");
        // The task is destroyed at the end of this block, while its child still sleeps. The script
        // must be gone at once; the child and its descriptor may take until the sleep is over, so
        // they are polled for.
        task->execute();
    }
    EXPECT_TRUE(tmp.entries().empty());
    // The child is still reaped, and its pidfd closed with it.
    EXPECT_TRUE(testing_support::eventually([&] { return children() == 0 && openDescriptorCount() == descriptors; }))
        << children() << " children, " << openDescriptorCount() << " descriptors, " << descriptors << " before";
}

} // namespace
