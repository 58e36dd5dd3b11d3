// Any preflight script as one line. Its blank and comment lines are dropped,
// and the others, without their leading and trailing blanks, follow each other
// in order on one line. A plain command line is followed by "; ". A line that
// a shell reads as unfinished (ending in then, else, do, "{", or an operator
// such as "|", "&&", "&", ";" or "(") is followed by one space, since "; "
// after it is a syntax error; so is a line ending in a backslash, which goes
// with the blanks before it (unless it stands in a comment, or a blank or
// comment line comes next, which ends the command), and a line
// beginning with ";" (";;" of a case item) comes after one space. A line
// followed by another may lose a comment at its end: from a "#" after a blank
// or an operator, with the blanks before it. Where quotes, escapes, comments
// or expansions make the line's end hard to read, either joint will do, and
// any such "#" may begin the comment. No shell runs.

#include <algorithm>
#include <set>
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
    std::string_view withBackslash; // the line as it was, which a backslash in a comment leaves
    bool endedByBlank = false; // a blank or comment line came next: the command ends there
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
        if (first == std::string_view::npos || line[first] == '#') {
            if (!lines.empty())
                lines.back().endedByBlank = true;
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        const std::string_view whole = line;
        const bool continued = endsInBackslash(line);
        if (continued) {
            line.remove_suffix(1);
            line = line.substr(0, line.find_last_not_of(" \t") + 1);
        }
        lines.push_back({ line, continued, whole, false });
    }
    return lines;
}

// What of the line may stand in the one line.
std::vector<std::string_view> shownForms(const Line& kept, bool last)
{
    const std::string_view line = kept.text;
    std::vector<std::string_view> forms { line };
    if (kept.continued && line.find('#') != std::string_view::npos)
        forms.push_back(kept.withBackslash);
    for (size_t i = 1; !last && i < line.size(); ++i) {
        if (line[i] != '#' || !(isBlank(line[i - 1]) || std::string_view(";&|()<>").find(line[i - 1]) != std::string_view::npos))
            continue;
        size_t end = i;
        while (end > 0 && isBlank(line[end - 1]) && !endsInBackslash(line.substr(0, end - 1)))
            --end;
        forms.push_back(line.substr(0, end));
    }
    return forms;
}

Joint jointBetween(const Line& previous, const Line& next)
{
    // A backslash in a comment continues nothing.
    if (previous.continued && previous.text.find('#') != std::string_view::npos)
        return Joint::kEither;
    if (next.text.starts_with(';') || (previous.continued && !previous.endedByBlank))
        return Joint::kSpace;
    // A lone backslash ended by a blank line leaves the joint to what came before it.
    if (previous.text.empty())
        return Joint::kEither;
    return jointAfter(previous.text);
}

// Whether the one line, from a byte on, shows the kept lines from one on: each
// after the joint it takes (none before the first byte) and in one of its forms.
// A line and a byte are tried once, so that the forms cost no more than the bytes.
class OneLine {
public:
    OneLine(const std::vector<Line>& lines, std::string_view got) : _lines(lines), _got(got) {}

    bool shows(size_t line, size_t at)
    {
        if (line == _lines.size())
            return at == _got.size();
        if (!_tried.insert({ line, at }).second)
            return false;
        _furthest = std::max(_furthest, std::pair { line, at });
        size_t from = at;
        if (at > 0) {
            const Joint joint = jointBetween(_lines[line - 1], _lines[line]);
            const std::string_view rest = _got.substr(at);
            const bool semicolon = rest.starts_with("; ");
            const bool space = !semicolon && rest.starts_with(" ");
            if (!(joint == Joint::kEither ? semicolon || space : joint == Joint::kSpace ? space : semicolon))
                return false;
            from += semicolon ? 2 : 1;
        }
        for (const std::string_view form : shownForms(_lines[line], line + 1 == _lines.size()))
            if (_got.substr(from).starts_with(form) && shows(line + 1, from + form.size()))
                return true;
        return false;
    }

    // How far the best reading got: the line it could not place and where.
    std::string furthest() const
    {
        return "line " + std::to_string(_furthest.first + 1) + " (" + shown(_lines[_furthest.first].text) + ") at byte "
            + std::to_string(_furthest.second);
    }

private:
    const std::vector<Line>& _lines;
    std::string_view _got;
    std::set<std::pair<size_t, size_t>> _tried;
    std::pair<size_t, size_t> _furthest { 0, 0 };
};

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
    OneLine oneLine(lines, got);
    FUZZ_CHECK(oneLine.shows(0, 0),
        shown(script) + " gives " + shown(got) + ", which no joints and forms of its lines give: the furthest places "
            + oneLine.furthest());
    return 0;
}
