// Any preflight script as one line. Its blank and comment lines are dropped,
// and the others, without their leading and trailing blanks, follow each other
// in order on one line. A plain command line is followed by "; ". A line that
// a shell reads as unfinished (ending in then, else, do, "{", or an operator
// such as "|", "&&", "&", ";" or "(") is followed by one space, since "; "
// after it is a syntax error; so is a line ending in a backslash, which goes
// with the blanks before it, and a line beginning with ";" (";;" of a case
// item) comes after one space. Where quotes, escapes, comments or expansions
// make the line's end hard to read, either joint will do. No shell runs.

#include <algorithm>
#include <optional>
#include <vector>

#include "FuzzCheck.h"
#include "drelm/CRemoteTask.h"

namespace {

using fuzz::shown;

enum class Joint { kSemicolon, kSpace, kEither };

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

Joint jointAfter(std::string_view line)
{
    if (line.find_first_of("#\\'\"`$") != std::string_view::npos || line.find("<<") != std::string_view::npos)
        return Joint::kEither;
    const char last = line.back();
    if (std::string_view("|&;(").find(last) != std::string_view::npos)
        return Joint::kSpace;
    // A case pattern, a function's head or "in" of a for or case: not the joints asked for here.
    if (last == ')')
        return Joint::kEither;
    size_t start = line.size();
    while (start > 0 && !isBlank(line[start - 1]) && std::string_view(";&|()").find(line[start - 1]) == std::string_view::npos)
        --start;
    const std::string_view word = line.substr(start);
    if (word == "in")
        return Joint::kEither;
    if (word != "then" && word != "else" && word != "do" && word != "{")
        return Joint::kSemicolon;
    // A reserved word only where a command starts; after another word it is an argument.
    size_t before = start;
    while (before > 0 && isBlank(line[before - 1]))
        --before;
    return before == 0 || std::string_view(";&|()").find(line[before - 1]) != std::string_view::npos ? Joint::kSpace
                                                                                                     : Joint::kEither;
}

struct Line {
    std::string_view text; // as it appears in the one line
    bool continued = false; // it ended in a backslash, now gone
};

bool endsInBackslash(std::string_view line)
{
    const size_t last = line.find_last_not_of('\\');
    return (line.size() - (last == std::string_view::npos ? 0 : last + 1)) % 2 == 1;
}

std::vector<Line> keptLines(std::string_view script)
{
    std::vector<Line> lines;
    for (size_t start = 0; start <= script.size();) {
        const size_t end = std::min(script.find('\n', start), script.size());
        std::string_view line = script.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        const bool continued = endsInBackslash(line);
        if (continued) {
            line.remove_suffix(1);
            line = line.substr(0, line.find_last_not_of(" \t") + 1);
        }
        lines.push_back({ line, continued });
    }
    return lines;
}

Joint jointBetween(const Line& previous, const Line& next)
{
    if (previous.continued || next.text.starts_with(';'))
        return Joint::kSpace;
    return jointAfter(previous.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string script(fuzz::asText(data, size));
    // A script is a C string.
    if (script.find('\0') != std::string::npos)
        return 0;
    static const drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setPreflightScript(nimcore::CSTR(script.c_str()));
    const nimcore::CStringRef inlined = task->inlinePreflightScript();

    const std::vector<Line> lines = keptLines(script);
    // A lone backslash leaves nothing of its line.
    const bool nothing = std::all_of(lines.begin(), lines.end(), [](const Line& line) { return line.text.empty(); });
    if (nothing) {
        FUZZ_CHECK(!inlined, shown(script) + " has no command, yet gives " + shown(inlined->view()));
        return 0;
    }
    FUZZ_CHECK(inlined, shown(script) + " gives no line");
    const std::string_view got = inlined->view();
    size_t at = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Joints come only after something.
        if (at > 0) {
            const Joint joint = jointBetween(lines[i - 1], lines[i]);
            const bool semicolon = got.substr(at).starts_with("; ");
            const bool space = !semicolon && got.substr(at).starts_with(" ");
            const bool fits = joint == Joint::kEither ? semicolon || space : joint == Joint::kSpace ? space : semicolon;
            FUZZ_CHECK(fits,
                shown(script) + " gives " + shown(got) + ": after " + shown(lines[i - 1].text) + " expected "
                    + (joint == Joint::kSpace ? "one space" : joint == Joint::kSemicolon ? "\"; \"" : "\"; \" or a space"));
            at += semicolon ? 2 : 1;
        }
        FUZZ_CHECK(got.substr(at).starts_with(lines[i].text),
            shown(script) + " gives " + shown(got) + ", expected " + shown(lines[i].text) + " at byte " + std::to_string(at));
        at += lines[i].text.size();
    }
    FUZZ_CHECK(at == got.size(), shown(script) + " gives " + shown(got) + ", with more after the last line");
    return 0;
}
