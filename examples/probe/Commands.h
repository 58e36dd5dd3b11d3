#pragma once
// The probe's subcommands. Each source file registers its own with a
// file-scope `probe::Command`; main() finds them by name.

#include <span>
#include <string_view>
#include <vector>

#include "drelm/nimcore/String.h"

namespace probe {

using Args = std::span<const char* const>;

struct Command {
    // Registers the command; `usage` is its line in the help text.
    Command(std::string_view name, std::string_view usage, int (*run)(Args));

    std::string_view name;
    std::string_view usage;
    int (*run)(Args);  // gets the words after the name; returns the exit status
};

// Every registered command, sorted by name.
const std::vector<const Command*>& commands();

// The registered command called `name`, or null.
const Command* findCommand(std::string_view name);

// Shared by the tour and its own command.
int version(Args args);

// A string for printing: "(none)" stands for a null one.
inline const char* text(const nimcore::CStringRef& s)
{
    return s ? s->getCharPtr() : "(none)";
}

}  // namespace probe
