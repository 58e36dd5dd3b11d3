#include "InlineScript.h"

#include <algorithm>
#include <array>
#include <utility>

namespace drelm::remote {
namespace {

constexpr std::string_view kBlanks = " \t";

bool escaped(std::string_view text, size_t at)
{
    size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

// Where a comment begins on the line: a "#" that begins a word outside quotes,
// with the blanks before it; npos when the line holds none.
size_t commentStart(std::string_view line)
{
    char quote = 0;
    bool wordStart = true;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == '\\' && quote != '\'')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '#' && wordStart) {
            // A blank after a backslash belongs to the word before.
            size_t end = i;
            while (end > 0 && kBlanks.find(line[end - 1]) != std::string_view::npos && !escaped(line, end - 1))
                --end;
            return end;
        }
        if (c == '\\')
            ++i;
        else if (c == '\'' || c == '"' || c == '`')
            quote = c;
        wordStart = kBlanks.find(c) != std::string_view::npos || std::string_view(";&|()<>").find(c) != std::string_view::npos;
    }
    return std::string_view::npos;
}

bool endsWithOperator(std::string_view line, std::string_view characters)
{
    return !line.empty() && characters.find(line.back()) != std::string_view::npos && !escaped(line, line.size() - 1);
}

std::string_view firstWord(std::string_view line)
{
    return line.substr(0, line.find_first_of(kBlanks));
}

std::string_view lastWord(std::string_view line)
{
    const size_t blank = line.find_last_of(kBlanks);
    return line.substr(blank == std::string_view::npos ? 0 : blank + 1);
}

// The last word of the line, if it stands where the shell looks for a reserved
// word: first on the line or after an operator, as "then" in "if true; then"
// and in "if true;then".
std::string_view lastCommandWord(std::string_view line)
{
    const size_t boundary = line.find_last_of(" \t;&|()");
    if (boundary != std::string_view::npos && escaped(line, boundary))
        return {};
    const size_t start = boundary == std::string_view::npos ? 0 : boundary + 1;
    const std::string_view before = line.substr(0, start);
    const size_t last = before.find_last_not_of(kBlanks);
    if (last != std::string_view::npos && std::string_view(";&|(){}").find(before[last]) == std::string_view::npos)
        return {};
    return line.substr(start);
}

bool opensABody(std::string_view word)
{
    constexpr std::array<std::string_view, 4> kWords = { "then", "else", "do", "{" };
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

bool endsACaseItem(std::string_view line)
{
    return line.ends_with(";;") || line.ends_with(";&") || line.ends_with(";;&");
}

// Whether a line that begins a case item holds its pattern and nothing more, as "a|b)".
bool isPatternOnly(std::string_view line)
{
    size_t close = line.starts_with('(') ? 1 : 0;
    while ((close = line.find(')', close)) != std::string_view::npos && escaped(line, close))
        ++close;
    return close == line.size() - 1;
}

// Follows the case commands of the script, to know which lines begin a case item.
class CaseItems {
public:
    // Whether the line joins the next with a space; call for each line in order.
    bool joinsWithSpace(std::string_view line)
    {
        if (firstWord(line) == "case" && lastWord(line) == "in") {
            ++_depth;
            _expectPattern = true;
            return true;
        }
        if (_depth == 0)
            return false;
        if (firstWord(line) == "esac" || lastCommandWord(line) == "esac") {
            --_depth;
            _expectPattern = false;
            return false;
        }
        const bool pattern = _expectPattern && isPatternOnly(line);
        // After a pattern alone come the item's commands; after ";;" the next item's pattern.
        _expectPattern = !pattern && endsACaseItem(line);
        return pattern;
    }

private:
    int _depth = 0;
    bool _expectPattern = false; // the next line begins a case item
};

} // namespace

std::string inlineScript(std::string_view script)
{
    std::string result;
    CaseItems cases;
    bool spaceNext = false;
    // The previous line's comment, kept if no line follows: joined, it would comment out the rest.
    size_t commentAt = std::string::npos;
    // The last line ended in a backslash; what its code asks for without it.
    bool continued = false;
    bool codeAsksForSpace = false;
    size_t position = 0;
    while (position < script.size()) {
        const size_t end = std::min(script.find('\n', position), script.size());
        std::string_view line = script.substr(position, end - position);
        position = end + 1;
        const size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string_view::npos || line[first] == '#') {
            // A backslash's line goes on into this one, which ends the command.
            if (std::exchange(continued, false))
                spaceNext = codeAsksForSpace;
            continue;
        }
        line = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
        if (!result.empty()) {
            if (commentAt != std::string::npos)
                result.resize(commentAt);
            result += spaceNext || line.starts_with(';') ? " " : "; ";
        }

        const size_t comment = commentStart(line);
        std::string_view code = line.substr(0, comment);
        continued = comment == std::string_view::npos && endsWithOperator(line, "\\");
        if (continued) {
            line.remove_suffix(1);
            line = line.substr(0, line.find_last_not_of(kBlanks) + 1);
            code = line;
        }
        commentAt = comment == std::string_view::npos ? std::string::npos : result.size() + comment;
        result += line;
        codeAsksForSpace = cases.joinsWithSpace(code) || endsWithOperator(code, "(|&;") || opensABody(lastCommandWord(code));
        spaceNext = continued || codeAsksForSpace;
    }
    return result;
}

} // namespace drelm::remote
