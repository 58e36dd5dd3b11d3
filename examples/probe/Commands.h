#pragma once
// The probe's subcommands. Each gets the words after its name and returns the exit status.

#include <span>
#include <string_view>

namespace probe {

using Args = std::span<const char* const>;

int version(Args args);
int url(Args args);
int launch(Args args);
int tour(Args args);

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(Args);
};

// For `drelm-probe` with no words: the tour.
inline constexpr Command kCommands[] = {
    {"tour", "tour                      version data, then a short run through the foundation", tour},
    {"version", "version                   the library's version data", version},
    {"url", "url TEXT | url --file PATH [--dir]   the components of a URL, or a path's file URL and back", url},
    {"launch", "launch -- PROGRAM [ARGS]  runs PROGRAM as a child task and exits with its status", launch},
};

}  // namespace probe
