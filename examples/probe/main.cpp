// drelm-probe: the library's demo program, one subcommand per area.
#include <cstdio>
#include <exception>

#include "Commands.h"
#include "nimcore/Exception.h"

int main(int argc, char** argv)
{
    const probe::Args words(argv + 1, argc > 1 ? argc - 1 : 0);
    const std::string_view name = words.empty() ? "tour" : words[0];
    for (const auto& command : probe::kCommands) {
        if (command.name != name)
            continue;
        try {
            return command.run(words.empty() ? words : words.subspan(1));
        } catch (const nimcore::CException& e) {
            std::fprintf(stderr, "drelm-probe %s: %s (type %d, error %lld)\n", argv[1] ? argv[1] : "tour",
                         e.getMessage(), e.getType(), static_cast<long long>(e.getError()));
            return 1;
        }
    }
    std::fprintf(stderr, "usage: drelm-probe COMMAND ...\n");
    for (const auto& command : probe::kCommands)
        std::fprintf(stderr, "  drelm-probe %.*s\n", static_cast<int>(command.usage.size()), command.usage.data());
    return 2;
}
