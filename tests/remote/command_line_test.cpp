/*
 * Checks the shell text built from a remote task's settings: exact strings first, then what real
 * shells and the ssh client make of them. One group of tests fills a plain settings struct and
 * calls the composing function directly; the other sets up a task through its setters and asks it
 * for its command line, its inlined preflight script or a launch. The cases mostly sit in tables
 * whose rows carry input and expected text, and a loop reports the failing row. Some tests start
 * sh, bash or ssh, so those programs must be on the path. The launch tests point TMPDIR at a fresh
 * directory and take its emptiness as proof that nothing ran.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "CommandLine.h"
#include "RemoteTestSupport.h"
#include "drelm/nimcore/Exception.h"

namespace {

using drelm::CArgsBuilder;
using drelm::remote::CommandSettings;
using drelm::remote::composeCommandLine;
using nimcore::CString;
using namespace remotetest;

// One row's input as C strings, where a null pointer means "not set". The tables use designated
// initializers, which C++ accepts in declaration order alone, so moving a field here breaks rows
// that name it. Left untouched, the defaults compose to "make\n".
struct Settings {
    const char* command = "make";
    const char* arguments = nullptr;
    const char* directory = nullptr;
    const char* preflight = nullptr;
    const char* host = nullptr;
    const char* user = nullptr;
    // Entries without a closing null; compose adds it.
    std::vector<const char*> environment = {};
    // Matters once there are entries: /bin/csh gives "set A=1", while sh, bash and a null shell
    // give "export A=1".
    const char* shell = "/bin/bash";
    const char* home = "/home/render"; // null: no password-database entry
    const char* controlSocket = nullptr; // set: the connection is shared
};

// Turns a row into CommandSettings, which takes pointers to strings. What they point to therefore
// lives in locals here until the composed line has been returned as a string of its own.
std::string compose(const Settings& s)
{
    // Storage for the strings that settings points into. They must outlive the composeCommandLine
    // call, so they can't be temporaries.
    std::optional<CString> command, arguments, directory, preflight, host, user;
    // A null text leaves its slot empty and passes on a null pointer, so a missing value stays
    // distinct from an empty one.
    auto set = [](std::optional<CString>& slot, const char* text) -> const CString* {
        if (!text)
            return nullptr;
        return &slot.emplace(text);
    };
    CArgsBuilder environment(10);
    std::vector<const char*> entries = s.environment;
    // addArgs gets a bare pointer without a count, so a null has to end the list. With no entries
    // the array is that null alone.
    entries.push_back(nullptr);
    environment.addArgs(entries.data());
    // Values are matched to members by position. The home is tested first because building a
    // std::string from a null pointer is undefined.
    CommandSettings settings { set(command, s.command), set(arguments, s.arguments), set(directory, s.directory),
        set(preflight, s.preflight), set(host, s.host), set(user, s.user), &environment, s.shell,
        s.home ? std::optional<std::string>(s.home) : std::nullopt };
    // Declared outside the branch because settings keeps its address until the call below.
    const std::string socket = s.controlSocket ? s.controlSocket : "";
    if (s.controlSocket) {
        settings.controlSocket = &socket;
        // Appears in the "shared connection" row as ControlPersist=60.
        settings.sharedIdleSeconds = 60;
    }
    return composeCommandLine(settings);
}

// Whole lines are compared, which pins the order too: environment, preflight, cd, then the
// command. Through ssh that sequence moves inside one double-quoted argument after the echo, as in
// "export X=1", "ulimit -c 0", "cd /w && make -k".
TEST(CommandLine, ComposesEveryShapeOfSettings)
{
    struct Case {
        const char* name;
        Settings settings;
        // Expected text is doubly escaped: '/it'\\''s' in C++ is '/it'\''s' to the shell, which
        // closes the quote, adds an escaped one and reopens. A home prefix stays outside the
        // quotes, since the shell expands "~/" only unquoted, so "~/my dir" becomes ~/'my dir'. A
        // leading dash gets "./" in front, or cd would read "-P" as an option and "-" as the
        // previous directory.
        const char* expected;
    } cases[] = {
        { "command only", {}, "make\n" },
        { "arguments and directory", { .arguments = "-j8 all", .directory = "/src/tree" },
            "cd /src/tree && make -j8 all\n" },
        { "directory of every plain character", { .directory = "~/a-b_c.d+e,f:g=h@i%j/K9" },
            "cd ~/a-b_c.d+e,f:g=h@i%j/K9 && make\n" },
        { "directory with a space", { .directory = "/tmp/my dir" }, "cd '/tmp/my dir' && make\n" },
        { "directory that would inject", { .directory = "/x; rm -rf ~" }, "cd '/x; rm -rf ~' && make\n" },
        { "directory with a quote", { .directory = "/it's" }, "cd '/it'\\''s' && make\n" },
        { "home-relative directory with a space", { .directory = "~/my dir" }, "cd ~/'my dir' && make\n" },
        { "another user's home", { .directory = "~render/b c" }, "cd ~render/'b c' && make\n" },
        { "bare tilde", { .directory = "~" }, "cd ~ && make\n" },
        { "directory like an option", { .directory = "-P" }, "cd ./-P && make\n" },
        { "directory named -", { .directory = "-" }, "cd ./- && make\n" },
        { "directory like an option, quoted", { .directory = "-x y" }, "cd './-x y' && make\n" },
        { "PWD's tilde", { .directory = "~+" }, "cd '~+' && make\n" },
        { "OLDPWD's tilde with a path", { .directory = "~-/a" }, "cd '~-/a' && make\n" },
        { "directory stack's tilde", { .directory = "~+2" }, "cd '~+2' && make\n" },
        { "directory stack's tilde without a sign", { .directory = "~0/a" }, "cd '~0/a' && make\n" },
        { "user whose name begins with +", { .directory = "~+x/a" }, "cd ~+x/a && make\n" },
        { "preflight of several lines", { .directory = "/d", .preflight = "a=1\n  b=2\n" },
            "a=1\n  b=2\n\ncd /d && make\n" },
        { "environment for csh", { .environment = { "A=1", "B=two" }, .shell = "/bin/csh" },
            "set A=1\nset B=two\nmake\n" },
        { "environment for sh", { .environment = { "A=1", "B=two" }, .shell = "/bin/sh" },
            "export A=1\nexport B=two\nmake\n" },
        { "environment for bash", { .environment = { "A=1" }, .shell = "/bin/bash" }, "export A=1\nmake\n" },
        { "environment without a shell", { .environment = { "A=1" }, .shell = nullptr }, "export A=1\nmake\n" },
        { "host and user", { .host = "build-7.example.org", .user = "render" },
            "ssh -o \"UserKnownHostsFile /home/render/.ssh/known_hosts\" -t render@build-7.example.org \"echo "
            "velmora_loggedin; make\"\n" },
        { "host without a password-database entry", { .host = "10.0.0.7", .user = "render", .home = nullptr },
            "ssh -t render@10.0.0.7 \"echo velmora_loggedin; make\"\n" },
        { "IPv6 literal", { .host = "fe80::1%eth0", .user = "r", .home = nullptr },
            "ssh -t r@fe80::1%eth0 \"echo velmora_loggedin; make\"\n" },
        { "everything through ssh",
            { .arguments = "-k",
                .directory = "/w",
                .preflight = "ulimit -c 0",
                .host = "h",
                .user = "u",
                .environment = { "X=1" },
                .home = nullptr },
            "ssh -t u@h \"echo velmora_loggedin; export X=1\nulimit -c 0\ncd /w && make -k\"\n" },
        { "shared connection", { .host = "h", .user = "u", .controlSocket = "/run/user/7/drelm-ssh-7/00ff00ff00ff00ff" },
            "ssh -o \"UserKnownHostsFile /home/render/.ssh/known_hosts\" -o ControlMaster=auto -o ControlPersist=60 "
            "-o ControlPath=/run/user/7/drelm-ssh-7/00ff00ff00ff00ff -t u@h \"echo velmora_loggedin; make\"\n" },
        // The remote shell must get the single quotes intact and the local one must expand nothing.
        { "quoted directory through ssh",
            { .directory = "/a b/$(x)`y`\"z\\", .host = "h", .user = "u", .home = nullptr },
            "ssh -t u@h \"echo velmora_loggedin; cd '/a b/\\$(x)\\`y\\`\\\"z\\\\' && make\"\n" },
    };
    // EXPECT lets the loop go on after a mismatch, so the name tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(compose(c.settings), c.expected) << c.name;
}

// The command is required in every case, the user once a host is set: the first row has no host,
// the second has one but no user.
TEST(CommandLine, MissingCommandOrUserIsNamed)
{
    struct Case {
        Settings settings;
        const char* message;
    } cases[] = {
        { { .command = nullptr }, "Error: command is null!" },
        { { .host = "h", .user = nullptr }, "Error: user is null!" },
    };
    for (const Case& c : cases) {
        // Caught by hand rather than with EXPECT_THROW because the message has to name the missing
        // setting.
        try {
            compose(c.settings);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const nimcore::CNullPointerException& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }
}

// A shell word that the shell itself turns back into the directory, given whole
// or relative to the directory the shell is in.
TEST(CommandLine, QuotedDirectoryRoundTripsThroughTheShell)
{
    TempDir dir;
    // Names that a shell would expand, split or take for an option if they reached it bare. Had
    // "$(touch pwned)" been run, it would leave a file behind, which the last check looks for.
    const std::string names[] = { "plain", "with space", "it's", "$(touch pwned)", "`x`", "a\"b\\c", "semi;colon",
        "star*", "-P", "-", "--", "-x y", "~+", "~-", "~+0", "~-1", "~0", "~1" };
    // The script enters this directory before the temporary one, so it becomes the shell's
    // previous directory. A bare "-" or "~-" would then lead back here, and the printed path would
    // differ.
    const std::string start = std::filesystem::current_path().string();
    for (const std::string& name : names) {
        const std::string path = dir / name;
        ASSERT_TRUE(std::filesystem::create_directory(path)) << name;
        // The relative form works because the script has already changed to the parent directory
        // by then.
        for (const std::string& given : { path, name }) {
            // Joined with "&&", so a cd that fails gives a non-zero status and writes no output
            // file.
            const std::string script = "cd " + drelm::remote::quoteDirectory(start) + " && cd "
                + drelm::remote::quoteDirectory(dir.path()) + " && cd " + drelm::remote::quoteDirectory(given)
                + " && pwd -P > " + dir.path() + "/out";
            // Without this, the result of the round before could pass for this one.
            std::filesystem::remove(dir / "out");
            // Two shells read this: the one std::system starts and the bash it runs. Quoting the
            // whole script again hands it to bash as one word.
            ASSERT_EQ(std::system(("bash -c " + drelm::remote::quoteDirectory(script)).c_str()), 0) << given;
            // Both sides have symbolic links resolved, so a temporary directory reached through a
            // link still compares equal.
            EXPECT_EQ(readFile(dir / "out"), std::filesystem::canonical(path).string() + "\n") << given;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

// Lines are trimmed and joined with "; ", or with a blank where a semicolon would be a syntax
// error, as after "do", "then", "{", "|" or "&&". So "do", "echo $i", "done" become "do echo $i;
// done". Such a word counts only where the shell would read it as a keyword: "echo then" still
// gets its semicolon.
TEST(CommandLine, InlinePreflightScript)
{
    struct Case {
        const char* script; // null: none set
        const char* expected; // null: a null result
    } cases[] = {
        { "  a  \n\n# comment\n\tb", "a; b" },
        { "one\r\ntwo # not a comment", "one\r; two # not a comment" },
        { "for i in 1 2; do\n  echo $i\ndone\necho end", "for i in 1 2; do echo $i; done; echo end" },
        { "if true; then\n\n  # why\n  echo y\nelse\n  echo n\nfi", "if true; then echo y; else echo n; fi" },
        { "if true\nthen\n  echo y\nfi", "if true; then echo y; fi" },
        { "if true;then\n  echo y\nfi\nwhile false;do\n:\ndone", "if true;then echo y; fi; while false;do :; done" },
        { "echo \\;then\necho b", "echo \\;then; echo b" },
        { "f() {\n  echo f\n}\nf", "f() { echo f; }; f" },
        { "(\ncd /\n)", "( cd /; )" },
        { "echo a |\ncat\ntrue &&\ntrue ||\nfalse", "echo a | cat; true && true || false" },
        { "sleep 0 &\necho b;\necho c", "sleep 0 & echo b; echo c" },
        { "x=$(\necho 1\n)", "x=$( echo 1; )" },
        { "make \\\n  -j4", "make -j4" },
        // A backslash's line goes on into a blank or comment line, which ends the command.
        { "echo a \\\n # c\necho b \\\n\necho c |\\\n\ncat", "echo a; echo b; echo c | cat" },
        { "case $x in\n  a|b)\n    echo ab\n    ;;\n  (c) echo c;;\n  *)\n    echo other;;\nesac\necho end",
            "case $x in a|b) echo ab ;; (c) echo c;; *) echo other;; esac; echo end" },
        { "(cd /tmp; ls)\necho b", "(cd /tmp; ls); echo b" },
        { "find . -exec true {} \\;\necho b", "find . -exec true {} \\;; echo b" },
        { "echo then\necho do\necho {\necho in\necho done", "echo then; echo do; echo {; echo in; echo done" },
        // A comment would comment out the lines joined after it; the last line's stays.
        { "export A=1 # why\nif true; then # when\n  echo \"#x\" '# y' a#b ${#A} \\# #c\nfi # end",
            "export A=1; if true; then echo \"#x\" '# y' a#b ${#A} \\#; fi # end" },
        { "x=$(echo 1 # one\n)\necho a;# b\necho `echo #`", "x=$(echo 1; ); echo a; echo `echo #`" },
        { "\n   \n# only\n\t# comments\n", nullptr },
        { "", nullptr },
        { nullptr, nullptr },
    };
    for (const Case& c : cases) {
        CRemoteTaskRef task(new CRemoteTask);
        task->setPreflightScript(CSTR(c.script));
        nimcore::CStringRef line = task->inlinePreflightScript();
        // A script of blank lines and comments gives null, not an empty string.
        if (!c.expected) {
            // The streamed text is evaluated only when the expectation fails, that is when line is
            // not null, so the dereference is sound.
            EXPECT_TRUE(line.isNull()) << (c.script ? c.script : "(none)") << " gave " << line->str();
            continue;
        }
        // Ends the test on a null result, which the next line would dereference.
        ASSERT_TRUE(line) << c.script;
        EXPECT_EQ(line->str(), c.expected);
    }
}

// What the joins give must be a line the shell runs as the script.
TEST(CommandLine, InlinedScriptRunsAsTheScript)
{
    // Under "-c" with no further arguments $0 is the shell's own name, so the test for a non-empty
    // string holds and the branch runs. There tr turns "yes" into "Yes". The comments after "do"
    // and after the pipe would swallow the rest of the line if the join kept them.
    const char* script = "for i in 1 2; do # count\n  echo $i\ndone\nif [ -n \"$0\" ]\nthen\n  echo yes | # ask\n  tr y Y\nfi\n"
                         "case b in\n  a) echo a;;\n  b)\n    echo b\n    ;;\nesac\n{\n  echo braces\n}\nif true;then\n  echo then\nfi\n";
    for (const char* shell : { "sh", "bash" }) {
        CRemoteTaskRef task(new CRemoteTask);
        task->setPreflightScript(CSTR(script));
        const std::string line = task->inlinePreflightScript()->str();
        // popen passes its text to a shell as well, so the line is quoted to arrive as a single
        // argument.
        FILE* output = ::popen((std::string(shell) + " -c " + drelm::remote::quoteDirectory(line)).c_str(), "r");
        ASSERT_TRUE(output);
        std::string text;
        // fgets returns at most 255 characters at a time; appending makes the split irrelevant.
        for (char buffer[256]; std::fgets(buffer, sizeof buffer, output);)
            text += buffer;
        EXPECT_EQ(::pclose(output), 0) << shell << ": " << line;
        EXPECT_EQ(text, "1\n2\nYes\nb\nbraces\nthen\n") << shell << ": " << line;
    }
}

// The part of the expected line between "ssh" and the next option, with its blanks at both ends.
// Without a password-database entry it shrinks to one blank, so "ssh" + this + "-t" reads "ssh -t"
// either way.
std::string knownHostsOption()
{
    // Looks up the effective user rather than reading HOME, so the expected text doesn't depend on
    // the environment the tests run in.
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? std::string(" -o \"UserKnownHostsFile ") + entry->pw_dir + "/.ssh/known_hosts\" " : " ";
}

TEST(CommandLine, SettersKeepWhatANullLeaves)
{
    CRemoteTaskRef task(new CRemoteTask);
    task->setCommand(CSTR("ls"), CSTR("-l"));
    task->setHost(static_cast<CRemoteTask::EHostType>(1), CSTR("h1"));
    task->setUser(CSTR("u"), CSTR("secret"));
    // A null user keeps "u", as the expected line shows.
    task->setUser(nullptr, CSTR("other"));
    task->setHost(CRemoteTask::kHostPasswordLogin, nullptr); // host stays h1
    // Keeps both "ls" and "-l".
    task->setCommand(nullptr, nullptr);
    const char* env[] = { "A=1", nullptr };
    task->setRemoteEnv(env);
    // Here null clears instead of keeping: the expected line has no "export A=1".
    task->setRemoteEnv(nullptr);
    const std::string expected = "ssh" + knownHostsOption() + "-t u@h1 \"echo velmora_loggedin; ls -l\"\n";
    EXPECT_EQ(task->createCommandLine()->str(), expected);
    // Asked twice, because composing must not use up or change the settings.
    EXPECT_EQ(task->createCommandLine()->str(), expected);
}

// ssh splits the known-hosts option at blanks and reads quotes and "%" in it: a
// home that holds them still names the one file, as ssh itself resolves it.
TEST(CommandLine, KnownHostsFileOfAnyHomeIsTheOneFileSshReads)
{
    // Two blanks in a row, a percent sign, both kinds of quote with a backslash, and a dollar name
    // without braces: each is special to the shell, to ssh's option parser or to both.
    for (const char* home : { "/home/render", "/srv/two  blanks", "/home/100%d", "/home/q\"u'o\\te", "/home/$HOME" }) {
        SCOPED_TRACE(home);
        Settings settings;
        settings.host = "h";
        settings.user = "u";
        settings.home = home;
        // The line's own shell hands ssh its words; a stand-in prints the option's value.
        const std::string line = compose(settings);
        // A shell function takes precedence over the program of the same name, so nothing
        // connects. "$1" is -o and "$2" its value after the shell has removed its own quoting;
        // printf %s leaves backslashes in it alone.
        FILE* shell = ::popen(("ssh() { printf %s \"$2\"; }; " + line).c_str(), "r");
        ASSERT_TRUE(shell);
        std::string option;
        for (char buffer[256]; std::fgets(buffer, sizeof buffer, shell);)
            option += buffer;
        ASSERT_EQ(::pclose(shell), 0) << line;
        // What the real client makes of it, without connecting.
        FILE* client = ::popen(("ssh -G -o " + drelm::remote::quoteDirectory(option) + " h 2>&1").c_str(), "r");
        ASSERT_TRUE(client);
        std::string resolved;
        // "ssh -G" prints the resolved configuration one option per line with lower-case names;
        // the other lines are skipped. If none matches, resolved stays empty and the comparison
        // fails.
        for (char buffer[4096]; std::fgets(buffer, sizeof buffer, client);)
            if (std::string_view(buffer).starts_with("userknownhostsfile "))
                resolved = buffer;
        EXPECT_EQ(::pclose(client), 0) << option;
        // The home must come back exactly as given, with both blanks and the plain "%", and as one
        // file.
        EXPECT_EQ(resolved, "userknownhostsfile " + std::string(home) + "/.ssh/known_hosts\n") << option;
    }
    // ssh expands "${NAME}" in the path and has no escape for it: the option is left
    // out, and ssh reads the known hosts of the same home by itself.
    Settings settings;
    settings.host = "h";
    settings.user = "u";
    // The braces make the difference: "/home/$HOME" above still gets its option.
    settings.home = "/home/a${HOME}b";
    EXPECT_EQ(compose(settings), "ssh -t u@h \"echo velmora_loggedin; make\"\n");
}

TEST(CommandLine, EveryHostTypeGoesThroughSsh)
{
    // Plain numbers cast to the enum, each of which must give the same line.
    for (int type : { 0, 1, 2 }) {
        CRemoteTaskRef task(localTask("id"));
        task->setUser(CSTR("u"), nullptr);
        task->setHost(static_cast<CRemoteTask::EHostType>(type), CSTR("h"));
        EXPECT_EQ(
            task->createCommandLine()->str(), "ssh" + knownHostsOption() + "-t u@h \"echo velmora_loggedin; id\"\n")
            << type;
    }
}

// Sharing adds its three options to the ssh line and nothing else; off, or without
// a host, the line is the one a task that never heard of sharing makes.
TEST(CommandLine, SharingTouchesOnlyTheSshOptions)
{
    TempDir runtime;
    // Makes the place of the socket directory known and empty, so the test can predict the path
    // and see whether it was created.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    const std::string plain = "ssh" + knownHostsOption() + "-t u@h \"echo velmora_loggedin; id\"\n";
    // The directory carries the effective user id: for user 1000 it is "drelm-ssh-1000".
    const std::string socket = runtime / ("drelm-ssh-" + std::to_string(::geteuid()));
    struct Case {
        const char* what;
        bool host;
        std::vector<bool> settings; // setConnectionSharing calls, in order
        std::string expected;
    } cases[] = {
        { "never set", true, {}, plain },
        { "set off", true, { false }, plain },
        { "set on, then off", true, { true, false }, plain },
        { "on without a host", false, { true }, "id\n" },
    };
    for (const Case& c : cases) {
        CRemoteTaskRef task(localTask("id"));
        if (c.host) {
            task->setUser(CSTR("u"), CSTR("secret"));
            task->setHost(CRemoteTask::kHostPasswordLogin, CSTR("h"));
        }
        // The last call decides: on, then off, gives the plain line.
        for (bool share : c.settings)
            task->setConnectionSharing(share);
        EXPECT_EQ(task->createCommandLine()->str(), c.expected) << c.what;
    }
    // Has to come before the shared task below, whose line uses this directory.
    EXPECT_FALSE(std::filesystem::exists(socket)) << "a line without sharing made the socket directory";

    CRemoteTaskRef task(localTask("id"));
    task->setUser(CSTR("u"), CSTR("secret"));
    task->setHost(CRemoteTask::kHostPasswordLogin, CSTR("h"));
    // The second argument shows up as ControlPersist=5.
    task->setConnectionSharing(true, 5);
    const std::string shared = task->createCommandLine()->str();
    // Stops at the slash because the socket's name isn't predicted here. The final check skips 16
    // characters for it, the length of "00ff00ff00ff00ff" in the table above, and expects the
    // plain line to go on right there.
    const std::string options = "-o ControlMaster=auto -o ControlPersist=5 -o ControlPath=" + socket + "/";
    // An ASSERT, since cutting off the prefix below makes sense only if the line starts with it.
    ASSERT_TRUE(shared.starts_with("ssh" + knownHostsOption() + options)) << shared;
    // The socket's name, then the rest of the plain line.
    EXPECT_EQ(shared.substr(("ssh" + knownHostsOption() + options).size() + 16), " -t u@h \"echo velmora_loggedin; id\"\n");
}

// The names are checked before anything is launched. The message quotes the refused value and
// writes control characters as hex, so "h\n" is shown as h\x0a, while a double quote appears
// unchanged.
TEST(CommandLine, ExecuteRefusesHostsAndUsersThatAreNoPlainNames)
{
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    struct Case {
        const char* host;
        const char* user;
        const char* shown; // in the message
    } cases[] = {
        { "host name", "u", "host \"host name\"" },
        { "h;touch x", "u", "host \"h;touch x\"" },
        { "-oProxyCommand=x", "u", "host \"-oProxyCommand=x\"" },
        { "h`id`", "u", "host \"h`id`\"" },
        { "h$(id)", "u", "host \"h$(id)\"" },
        { "h\"", "u", "host \"h\"\"" },
        { "h\n", "u", "host \"h\\x0a\"" },
        { "h", "r'nd", "user \"r'nd\"" },
        { "h", "-l", "user \"-l\"" },
        { "h", "a\tb", "user \"a\\x09b\"" },
        { "h", "{a,b}", "user \"{a,b}\"" },
    };
    for (const Case& c : cases) {
        CRemoteTaskRef task(localTask("true"));
        task->setHost(CRemoteTask::kHostPasswordLogin, CSTR(c.host));
        task->setUser(CSTR(c.user), CSTR("pw"));
        try {
            task->execute();
            ADD_FAILURE() << c.shown << " was launched";
        } catch (const nimcore::CParamException& e) {
            // Only the part naming the field and value is looked for; the rest of the wording is
            // free to change.
            EXPECT_NE(std::string(e.getMessage()).find(c.shown), std::string::npos) << e.getMessage();
        }
        EXPECT_FALSE(task->isRunning());
    }
    // Looks at the directory once for all rows: a file left by any of the refused launches would
    // fail it.
    EXPECT_TRUE(tmp.entries().empty());
}

// An entry needs a name of letters, digits and underscores that doesn't start with a digit, then
// "=". Line breaks and tabs are refused in the value too.
TEST(CommandLine, ExecuteRefusesEnvironmentEntriesThatAreNoAssignments)
{
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string marker = tmp / "ran";
    // Written into an export line as it is, the newline would end the export and start a second
    // command that creates the marker.
    const std::string injected = "A=x\ntouch " + marker;
    struct Case {
        const char* entry;
        const char* shown; // in the message
    } cases[] = {
        { injected.c_str(), "\"A=x\\x0atouch " },
        { "A=x\rB", "\"A=x\\x0dB\"" },
        { "A=a\tb", "\"A=a\\x09b\"" },
        { "NOEQUALS", "\"NOEQUALS\"" },
        { "=value", "\"=value\"" },
        { "1A=x", "\"1A=x\"" },
        { "A-B=x", "\"A-B=x\"" },
        { "A B=x", "\"A B=x\"" },
        { "$(touch x)=1", "\"$(touch x)=1\"" },
    };
    for (const Case& c : cases) {
        // The task's own command creates the marker as well, so a launch leaves a trace even if
        // the bad entry itself does nothing.
        CRemoteTaskRef task(localTask("touch", marker.c_str()));
        // A valid entry comes first, so a check that stopped after one entry would let the row
        // through.
        const char* env[] = { "GOOD=1", c.entry, nullptr };
        task->setRemoteEnv(env);
        try {
            task->execute();
            ADD_FAILURE() << c.shown << " was launched";
            // Reached only after an unexpected launch; waiting gives the command time to leave its
            // marker before the directory is checked.
            task->waitForCompletion();
        } catch (const nimcore::CParamException& e) {
            EXPECT_NE(std::string(e.getMessage()).find(std::string("environment entry ") + c.shown), std::string::npos)
                << e.getMessage();
        }
        EXPECT_FALSE(task->isRunning());
    }
    // The marker lies in this directory, so one check covers both a written script and a run
    // command.
    EXPECT_TRUE(tmp.entries().empty()) << "a script was written or a command run";
}

TEST(CommandLine, EnvironmentEntriesThatAreAssignmentsRun)
{
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    // The double quotes let the shell expand both variables but keep the bar from becoming a pipe.
    CRemoteTaskRef task(localTask("echo", "\"$_a1|$B\""));
    // Values reach the shell as shell text, without added quoting. "export _a1=x y" therefore sets
    // _a1 to "x" and takes y as a second name, while the quotes in the other entry hold its
    // semicolon and blank together and are gone from the output.
    const char* env[] = { "_a1=x y", "B='quoted; text'", nullptr };
    task->setRemoteEnv(env);
    task->execute();
    EXPECT_EQ(readAll(*task), "x|quoted; text\n");
    EXPECT_EQ(task->waitForCompletion(), 0);
}

// The counterpart of the refusals: dots, colons, "%", "_", "@" and a dash inside a name must pass.
// User names go through under the label "host" as well.
TEST(CommandLine, AcceptsHostNamesAddressesAndUserNames)
{
    for (const char* name :
        { "build-7.example.org", "10.1.2.3", "::1", "fe80::1%eth0", "render_2", "r.nd@corp", "host_1" })
        EXPECT_NO_THROW(drelm::remote::checkLoginName("host", name)) << name;
}

} // namespace
