#include "CommandLine.h"

#include <algorithm>

#include "SharedConnections.h"
#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/Exception.h"

namespace drelm::remote {
namespace {

bool isSafeInWord(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("/._+-,:=@%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool allSafe(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return isSafeInWord(static_cast<unsigned char>(c)); });
}

std::string singleQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// For text inside the double quotes of the ssh line: the local shell then hands
// it to ssh unchanged.
std::string escapedForDoubleQuotes(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        if (c == '$' || c == '`' || c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The option naming the user's known hosts file. ssh splits the option's value
// at blanks, takes quotes and backslashes in it and expands "%" (a home of
// "/home/a b" named two files, one relative to the current directory): a path
// with any byte the shell or ssh reads is quoted for ssh, and single-quoted
// for the shell around it.
std::string knownHostsOption(std::string_view home)
{
    const std::string path = std::string(home) + "/.ssh/known_hosts";
    // ssh expands "${NAME}" in it and has no escape: its default is the same home's file.
    if (path.find("${") != std::string::npos)
        return " ";
    if (allSafe(path) && path.find('%') == std::string::npos)
        return " -o \"UserKnownHostsFile " + path + "\" ";
    std::string quoted = "UserKnownHostsFile \"";
    for (const char c : path) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    return " -o " + singleQuoted(quoted) + " ";
}

std::string printable(std::string_view value)
{
    std::string shown;
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f)
            shown += nimcore::formatText("\\x%02x", static_cast<unsigned>(c));
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

// "~+", "~-", "~+2", "~-1", "~0": the shell's PWD, OLDPWD or directory stack, no one's home.
bool namesDirectoryStack(std::string_view afterTilde)
{
    const size_t sign = afterTilde.starts_with('+') || afterTilde.starts_with('-') ? 1 : 0;
    return !afterTilde.empty() && afterTilde.find_first_not_of("0123456789", sign) == std::string_view::npos;
}

bool isShellName(std::string_view name)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    return !name.empty() && letter(name[0])
        && std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

std::string quoteDirectory(std::string_view directory)
{
    // cd takes a leading "-" for an option, and a lone "-" for OLDPWD.
    if (directory.starts_with('-'))
        return quoteDirectory("./" + std::string(directory));
    if (allSafe(directory))
        return std::string(directory);
    if (directory.starts_with('~')) {
        const size_t slash = std::min(directory.find('/'), directory.size());
        std::string_view tilde = directory.substr(0, slash);
        if (allSafe(tilde.substr(1)) && !namesDirectoryStack(tilde.substr(1))) {
            // The slash ending the tilde prefix must stay unquoted, or the tilde does not expand.
            if (slash == directory.size())
                return std::string(tilde);
            std::string_view rest = directory.substr(slash + 1);
            return std::string(tilde) + "/" + (allSafe(rest) ? std::string(rest) : singleQuoted(rest));
        }
    }
    return singleQuoted(directory);
}

void checkLoginName(const char* setting, std::string_view value)
{
    constexpr std::string_view kShellSpecial = " \t\n|&;<>()$`\\\"'*?[]#~{}!";
    const bool refused = value.starts_with('-') || hasControlCharacter(value)
        || value.find_first_of(kShellSpecial) != std::string_view::npos;
    if (refused)
        nimcore::throwParam("%s \"%s\" cannot be used: expected no white space, shell metacharacter, quote or control "
                            "character, and no leading '-'",
            setting, printable(value));
}

void checkEnvironmentEntry(std::string_view entry)
{
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || !isShellName(entry.substr(0, equals)) || hasControlCharacter(entry))
        nimcore::throwParam("environment entry \"%s\" cannot be used: expected NAME=value with NAME a shell name "
                            "(letters, digits and _, not first a digit) and no control character",
            printable(entry));
}

void checkRequired(const nimcore::CString* command, const nimcore::CString* host, const nimcore::CString* user)
{
    if (!command)
        nimcore::throwNull("command");
    if (host && !user)
        nimcore::throwNull("user");
}

std::string composeCommandLine(const CommandSettings& settings)
{
    checkRequired(settings.command, settings.host, settings.user);

    std::string text = settings.command->str();
    if (settings.arguments)
        text += " " + settings.arguments->str();
    if (settings.workingDirectory) {
        std::string directory = quoteDirectory(settings.workingDirectory->view());
        // The ssh line wraps the inner text in double quotes: keep the quoting for the remote shell.
        if (settings.host)
            directory = escapedForDoubleQuotes(directory);
        text = "cd " + directory + " && " + text;
    }
    if (settings.preflightScript)
        text = settings.preflightScript->str() + "\n" + text;
    if (settings.environment && settings.environment->size() > 0) {
        const bool csh = settings.shell && std::string_view(settings.shell) == "/bin/csh";
        std::string lines;
        for (const char* const* entry = *settings.environment; *entry; ++entry)
            lines += (csh ? "set " : "export ") + std::string(*entry) + "\n";
        text = lines + text;
    }
    if (settings.host) {
        std::string option = settings.home ? knownHostsOption(*settings.home) : " ";
        if (settings.controlSocket) {
            option += "-o ControlMaster=auto -o ControlPersist=" + std::to_string(settings.sharedIdleSeconds) + " -o "
                + controlPathOption(*settings.controlSocket) + " ";
        }
        text = "ssh" + option + "-t " + settings.user->str() + "@" + settings.host->str() + " \"echo " + CRemoteTask::kLoginMarker
            + "; " + text + "\"";
    }
    return text + "\n";
}

} // namespace drelm::remote
