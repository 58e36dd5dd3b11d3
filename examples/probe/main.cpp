// drelm-probe: the library's demo program, one subcommand per area.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "drelm/nimcore/Exception.h"

namespace probe {
namespace {

std::vector<const Command*>& registry()
{
    static std::vector<const Command*> all;
    return all;
}

}  // namespace

Command::Command(std::string_view name, std::string_view usage, int (*run)(Args)) : name(name), usage(usage), run(run)
{
    auto& all = registry();
    all.insert(std::upper_bound(all.begin(), all.end(), this, [](auto* a, auto* b) { return a->name < b->name; }),
               this);
}

const std::vector<const Command*>& commands()
{
    return registry();
}

const Command* findCommand(std::string_view name)
{
    const auto& all = registry();
    const auto found = std::ranges::find(all, name, &Command::name);
    return found == all.end() ? nullptr : *found;
}

}  // namespace probe

int main(int argc, char** argv)
{
    const probe::Args words(argv + 1, argc > 1 ? argc - 1 : 0);
    // With no words, the tour.
    const std::string_view name = words.empty() ? "tour" : words[0];
    if (const probe::Command* command = probe::findCommand(name)) {
        try {
            return command->run(words.empty() ? words : words.subspan(1));
        } catch (const nimcore::CException& e) {
            std::fprintf(stderr, "drelm-probe %.*s: %s (type %d, error %lld)\n", static_cast<int>(name.size()),
                         name.data(), e.getMessage(), e.getType(), static_cast<long long>(e.getError()));
            return 1;
        }
    }
    std::fprintf(stderr, "usage: drelm-probe [COMMAND ...]\n");
    for (const probe::Command* command : probe::commands())
        std::fprintf(stderr, "  drelm-probe %.*s\n", static_cast<int>(command->usage.size()), command->usage.data());
    return 2;
}
