// Any working directory in the composed command line, with and without a host:
// the shell splits the line (and, through ssh, the remote shell splits the
// command ssh is given) into exactly "cd", one operand, "&&" and the command.
// The operand names exactly the directory: nothing in it expands, cd does not
// read it as an option, and a leading tilde left unquoted is a home directory,
// never the directory stack (~+, ~-, ~N). No shell runs.

#include "CommandLine.h"
#include "FuzzCheck.h"
#include "ShellWords.h"

namespace {

using fuzz::shown;
using fuzz::ShellCommand;
using fuzz::ShellWord;

// Used both to compose the line and to build the ssh options expected in it, so the two stay in
// step.
constexpr const char* kHome = "/home/render";

// Everything but the directory is fixed, so the checks can compare the other words literally.
std::string compose(const std::string& directory, bool viaHost, bool withHome)
{
    // settings holds the addresses of these locals, so they must live until composeCommandLine has
    // returned.
    const nimcore::CString command("pwd"), dir(directory), host("build-host"), user("render");
    drelm::remote::CommandSettings settings;
    settings.command = &command;
    settings.workingDirectory = &dir;
    if (viaHost) {
        settings.host = &host;
        settings.user = &user;
    }
    settings.shell = "/bin/sh";
    if (withHome)
        settings.home = kHome;
    return drelm::remote::composeCommandLine(settings);
}

std::vector<std::string> texts(const std::vector<ShellWord>& words)
{
    std::vector<std::string> out;
    for (const ShellWord& w : words)
        out.push_back(w.text);
    return out;
}

// Writes out how the line was split, for failure messages; FUZZ_CHECK evaluates it only when a
// property fails.
std::string described(const std::vector<ShellCommand>& commands)
{
    std::string out;
    for (const ShellCommand& c : commands) {
        out += "[";
        for (const ShellWord& w : c.words)
            out += " " + shown(w.text) + (w.expands ? "(expands)" : "");
        out += " ] " + shown(c.separator) + " ";
    }
    return out;
}

// True when the command has exactly these words, none of them would expand, and the given operator
// follows it.
bool isPlain(const ShellCommand& command, const std::vector<std::string>& words, const char* separator)
{
    for (const ShellWord& w : command.words)
        if (w.expands)
            return false;
    return texts(command.words) == words && command.separator == separator;
}

// The words after "cd" must bring cd to exactly `directory`.
void checkOperand(const std::vector<ShellWord>& words, const std::string& directory, const std::string& line)
{
    // Skips the first word, which both callers have already found to be "cd".
    std::vector<ShellWord> operands(words.begin() + 1, words.end());
    // Only one "--" is taken off: in "cd -- -x" the operand is "-x", and its dash is harmless
    // because the options have ended.
    const bool optionsEnded = !operands.empty() && operands[0].text == "--" && !operands[0].expands;
    if (optionsEnded)
        operands.erase(operands.begin());
    FUZZ_CHECK(operands.size() == 1, "cd gets " + std::to_string(operands.size()) + " operands for " + shown(directory) + " in " + shown(line));
    // The check above aborts when it fails, so there is exactly one element here.
    const ShellWord& operand = operands[0];
    FUZZ_CHECK(!operand.expands, "the operand for " + shown(directory) + " expands in " + shown(line));
    // A relative directory may come as "./" and itself, so that it cannot begin with "-".
    const bool sameDirectory = operand.text == directory || (!directory.starts_with('/') && operand.text == "./" + directory);
    FUZZ_CHECK(sameDirectory, "cd gets " + shown(operand.text) + " for " + shown(directory) + " in " + shown(line));
    FUZZ_CHECK(optionsEnded || !operand.text.starts_with('-'),
        "cd reads " + shown(operand.text) + " as an option in " + shown(line));
    const std::string tilde = operand.tildePrefix();
    // The digits are looked for after a sign if there is one, else right after the tilde. "~+2",
    // "~12" and "~+" have nothing but digits from there on and count as the stack; "~render" has a
    // letter and does not. A lone "~" is ruled out by its length.
    const bool stack = tilde.size() > 1 && tilde.find_first_not_of("0123456789", tilde[1] == '+' || tilde[1] == '-' ? 2 : 1) == std::string::npos;
    FUZZ_CHECK(!stack, "cd gets the directory stack's " + shown(tilde) + " for " + shown(directory) + " in " + shown(line));
}

void checkLocal(const std::string& directory)
{
    const std::string line = compose(directory, false, false);
    const auto commands = fuzz::splitShellLine(line);
    FUZZ_CHECK(commands, "unterminated quote in " + shown(line));
    // The line must split into "cd" with its operand and "pwd". The newline is the separator of
    // the second command, and splitShellLine drops the empty command after it, hence a size of 2.
    // The tests on size and emptiness come first because the later ones index into the result.
    FUZZ_CHECK(commands->size() == 2 && !(*commands)[0].words.empty() && (*commands)[0].words[0].text == "cd"
            && (*commands)[0].separator == "&&" && isPlain((*commands)[1], { "pwd" }, "\n"),
        shown(directory) + " gives " + shown(line) + ": " + described(*commands));
    checkOperand((*commands)[0].words, directory, line);
}

// Splits twice, as happens in use: first the line as the local shell reads it, then the last word
// of it as the remote shell does. The directory has to survive both rounds of quote removal.
void checkViaHost(const std::string& directory, bool withHome)
{
    const std::string line = compose(directory, true, withHome);
    const auto local = fuzz::splitShellLine(line);
    FUZZ_CHECK(local, "unterminated quote in " + shown(line));
    std::vector<std::string> ssh = { "ssh" };
    if (withHome)
        ssh.insert(ssh.end(), { "-o", std::string("UserKnownHostsFile ") + kHome + "/.ssh/known_hosts" });
    ssh.insert(ssh.end(), { "-t", "render@build-host" });
    // One word more than the list above: with a home that is 5 expected words and 6 in the line,
    // the last being the remote command. That word must not expand, or the local shell would
    // change it before ssh got it.
    FUZZ_CHECK(local->size() == 1 && (*local)[0].words.size() == ssh.size() + 1 && (*local)[0].separator == "\n"
            && !(*local)[0].words.back().expands,
        shown(directory) + " gives " + shown(line) + ": " + described(*local));
    const std::vector<ShellWord> words = (*local)[0].words;
    FUZZ_CHECK(texts(std::vector<ShellWord>(words.begin(), words.end() - 1)) == ssh, "ssh's options in " + shown(line));

    // The text after the local quote removal, which is what the remote shell gets to split.
    const std::string remote = words.back().text;
    const auto commands = fuzz::splitShellLine(remote);
    FUZZ_CHECK(commands, "unterminated quote in the remote command " + shown(remote));
    // The marker is echoed first and followed by ";", so it appears even if cd then fails, while
    // "&&" keeps pwd from running in the wrong directory. No newline ends the remote command, so
    // the last separator is empty.
    FUZZ_CHECK(commands->size() == 3 && isPlain((*commands)[0], { "echo", "velmora_loggedin" }, ";")
            && !(*commands)[1].words.empty() && (*commands)[1].words[0].text == "cd" && (*commands)[1].separator == "&&"
            && isPlain((*commands)[2], { "pwd" }, ""),
        shown(directory) + " gives the remote command " + shown(remote) + ": " + described(*commands));
    checkOperand((*commands)[1].words, directory, remote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string directory(fuzz::asText(data, size));
    // A directory is a C string.
    if (directory.empty() || directory.find('\0') != std::string::npos)
        return 0;
    // Each check aborts on a property that does not hold, so reaching the return means that all
    // three forms passed.
    checkLocal(directory);
    checkViaHost(directory, true);
    checkViaHost(directory, false);
    return 0;
}
