#pragma once
// A small model of how a POSIX shell splits a line into commands and words:
// blanks, comments, single and double quotes, backslashes and the control
// operators. It expands nothing; it notes where an expansion would happen, so
// that a caller can tell that a word would not stay as written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

struct ShellWord {
    std::string text;         // after quote removal
    std::vector<bool> quoted; // per byte of text
    bool expands = false;     // holds an unquoted $, `, glob or brace, or a $ or ` in double quotes

    // The tilde prefix ("~", "~name", "~+" ...) when the word begins with an
    // unquoted "~" and nothing up to the first "/" is quoted; else empty.
    std::string tildePrefix() const
    {
        if (text.empty() || text[0] != '~' || quoted[0])
            return {};
        size_t end = 0;
        while (end < text.size() && text[end] != '/') {
            if (quoted[end])
                return {};
            ++end;
        }
        return text.substr(0, end);
    }
};

struct ShellCommand {
    std::vector<ShellWord> words;
    std::string separator; // the operator after it: ";", "&&", "|", "\n", ">" ...; empty at the end
};

// Null for an unterminated quote.
inline std::optional<std::vector<ShellCommand>> splitShellLine(std::string_view s)
{
    std::vector<ShellCommand> commands(1);
    std::optional<ShellWord> word;
    auto add = [&](char c, bool quoted) {
        if (!word)
            word.emplace();
        word->text += c;
        word->quoted.push_back(quoted);
    };
    auto endWord = [&] {
        if (word)
            commands.back().words.push_back(std::move(*word));
        word.reset();
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'') {
            const size_t close = s.find('\'', i + 1);
            if (close == std::string_view::npos)
                return std::nullopt;
            if (!word)
                word.emplace();
            for (size_t k = i + 1; k < close; ++k)
                add(s[k], true);
            i = close;
        } else if (c == '"') {
            if (!word)
                word.emplace();
            for (++i;; ++i) {
                if (i >= s.size())
                    return std::nullopt;
                if (s[i] == '"')
                    break;
                if (s[i] == '\\' && i + 1 < s.size() && std::string_view("$`\"\\\n").find(s[i + 1]) != std::string_view::npos) {
                    if (s[++i] != '\n')
                        add(s[i], true);
                    continue;
                }
                if (s[i] == '$' || s[i] == '`')
                    word->expands = true;
                add(s[i], true);
            }
        } else if (c == '\\') {
            if (i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            else if (i + 1 < s.size())
                add(s[++i], true);
            else
                add(c, false);
        } else if (c == ' ' || c == '\t') {
            endWord();
        } else if (c == '#' && !word) {
            while (i + 1 < s.size() && s[i + 1] != '\n')
                ++i;
        } else if (std::string_view(";&|()<>\n").find(c) != std::string_view::npos) {
            endWord();
            std::string op(1, c);
            if (i + 1 < s.size() && s[i + 1] == c && c != '\n' && c != '(' && c != ')')
                op += s[++i];
            commands.back().separator = op;
            commands.emplace_back();
        } else {
            if (std::string_view("$`*?[{}").find(c) != std::string_view::npos) {
                add(c, false);
                word->expands = true;
            } else {
                add(c, false);
            }
        }
    }
    endWord();
    if (commands.back().words.empty() && commands.size() > 1)
        commands.pop_back();
    return commands;
}

}  // namespace fuzz
