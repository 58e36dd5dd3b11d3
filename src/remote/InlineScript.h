#pragma once
// A preflight script as one line of shell text.

#include <string>
#include <string_view>

namespace drelm::remote {

// The script's lines without blank and comment lines, trimmed of blanks and
// joined with "; ", or with one space where "; " would break the shell's grammar:
// after a line that opens a compound command or a pipe, a list operator or a case
// pattern, before a line that begins with ";", and in place of a trailing
// backslash; a comment at the end of a line is cut when another line follows.
// Empty when the script has no command line.
std::string inlineScript(std::string_view script);

} // namespace drelm::remote
