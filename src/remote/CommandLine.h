#pragma once
// The command line of a remote task, composed from its settings. Free of the
// task and the machine, so that every shape can be checked directly.

#include <optional>
#include <string>
#include <string_view>

#include "drelm/drelmcore/ArgsBuilder.h"
#include "drelm/nimcore/String.h"

namespace drelm::remote {

struct CommandSettings {
    const nimcore::CString* command = nullptr; // required
    const nimcore::CString* arguments = nullptr;
    const nimcore::CString* workingDirectory = nullptr;
    const nimcore::CString* preflightScript = nullptr;
    const nimcore::CString* host = nullptr; // set: the line goes through ssh
    const nimcore::CString* user = nullptr; // required with a host
    const CArgsBuilder* environment = nullptr;
    const char* shell = nullptr; // the launching user's shell, or null
    std::optional<std::string> home; // the launching user's home, if the password database has one
    // Set: ssh shares the connection through the master on this socket, which ends
    // `sharedIdleSeconds` after its last session.
    const std::string* controlSocket = nullptr;
    int sharedIdleSeconds = 0;
};

// A missing command, or a host without a user, is a CNullPointerException naming it.
void checkRequired(const nimcore::CString* command, const nimcore::CString* host, const nimcore::CString* user);

// The whole line, ending with a line feed; checkRequired() first.
std::string composeCommandLine(const CommandSettings& settings);

// `directory` as one shell word that cd takes for a directory: unchanged when every
// byte is safe, otherwise single-quoted, with a leading "~" or "~user" left outside
// the quotes; "./" before a leading "-".
std::string quoteDirectory(std::string_view directory);

// Throws a CParamException naming `setting` unless `value` can stand unquoted in
// a shell word and as ssh's destination.
void checkLoginName(const char* setting, std::string_view value);

// Throws a CParamException naming `entry` unless it is NAME=value, NAME a shell
// name, with no control character: anything else would be run as shell text.
void checkEnvironmentEntry(std::string_view entry);

} // namespace drelm::remote
