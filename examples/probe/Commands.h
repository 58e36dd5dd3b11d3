#pragma once
// The probe's subcommands. Each source file registers its own with a
// file-scope `probe::Command`; the command line is parsed with CLI11, which
// gives every command its --help, typed options and clear errors.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"

namespace probe {

// What a command runs once its words are parsed; gives the exit status.
using Action = std::function<int()>;

struct Command {
    // Registers the command: `setup` adds its options and arguments to the
    // subcommand and gives back the action, which reads what they were bound to.
    Command(std::string_view name, std::string_view description, Action (*setup)(CLI::App&));

    std::string_view name;
    std::string_view description;
    Action (*setup)(CLI::App&);
};

// Every registered command, sorted by name.
const std::vector<const Command*>& commands();

// Parses `words` (the words after the program's name) and runs the command
// they name; with no words, the tour. Help and --version go to stdout (exit 0),
// a word the command line does not allow is told on stderr (exit 2). An
// exception of the library reaches the caller.
int runCommandLine(const std::vector<std::string>& words);

// The text after an exception's message that means something to a user: the
// remote login's error number or the errno name; empty otherwise.
std::string errorDetail(const nimcore::CException& e);

// Shared by the tour and its own command.
int version();

// A string for printing: "(none)" stands for a null one.
inline const char* text(const nimcore::CStringRef& s)
{
    return s ? s->getCharPtr() : "(none)";
}

}  // namespace probe
