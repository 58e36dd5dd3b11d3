// The probe's command line: the registry of commands and the parsing that picks one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

#include "Commands.h"
#include "drelm/CRemoteTask.h"
#include "drelm/DrelmUtil.h"

namespace probe {
namespace {

// A static inside a function is built on first use, so commands at file scope in other source
// files can register before main, in whatever order those files are initialised.
std::vector<const Command*>& registry()
{
    static std::vector<const Command*> all;
    return all;
}

// "xml set-value" for a failure in a nested command.
std::string commandPath(const CLI::App& app)
{
    std::string path;
    // Follows the first chosen subcommand at each level. Every name gets a space in front, so the
    // result can directly follow "drelm-probe" in a message, and is empty when no command was
    // reached.
    for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        path += ' ' + at->get_name();
    }
    return path;
}

}  // namespace

Command::Command(std::string_view name, std::string_view description, Action (*setup)(CLI::App&))
    : name(name), description(description), setup(setup)
{
    // The registry keeps the address of the command, which must therefore live as long as the
    // program. Inserting at the upper bound keeps the list sorted by name without a later sort.
    auto& all = registry();
    all.insert(std::upper_bound(all.begin(), all.end(), this, [](auto* a, auto* b) { return a->name < b->name; }),
               this);
}

const std::vector<const Command*>& commands()
{
    return registry();
}

int runCommandLine(const std::vector<std::string>& words)
{
    CLI::App app("drelm-probe: the library's demo program, one command per area; with no command, the tour",
                 "drelm-probe");
    char version[64];
    std::snprintf(version, sizeof version, "drelm-probe %.1f", DrelmUtilVersionNumber);
    app.set_version_flag("--version", std::string(version));
    app.require_subcommand(0, 1);

    // Every command's setup runs on every start, whichever command is then chosen, so a setup
    // should only bind options and leave the work to its action.
    std::vector<std::pair<const CLI::App*, Action>> actions;
    std::vector<std::string> names;
    for (const Command* command : commands()) {
        CLI::App* sub = app.add_subcommand(std::string(command->name), std::string(command->description));
        actions.emplace_back(sub, command->setup(*sub));
        names.emplace_back(command->name);
    }
    std::string topic;
    CLI::App* help = app.add_subcommand("help", "the usage of every command, or of one");
    // The allowed topics are the registered names; "help" is not added to them.
    help->add_option("COMMAND", topic, "the command to describe")->check(CLI::IsMember(names));
    // Captures by reference hold because the action is called on the last line of this function,
    // while app and topic still exist.
    actions.emplace_back(help, [&] {
        // Not app.help(), which would describe the help command itself.
        std::cout << (topic.empty() ? app.get_formatter()->make_help(&app, "drelm-probe", CLI::AppFormatMode::Normal)
                                    : app.get_subcommand(topic)->help("drelm-probe"));
        return 0;
    });

    // Looked at before the parse, so that an unknown first word gets its own message and the
    // general help. A word that begins with "-" is left to CLI11.
    if (!words.empty() && !words.front().starts_with('-') && std::ranges::find(names, words.front()) == names.end() && words.front() != "help") {
        std::fprintf(stderr, "drelm-probe: unknown command \"%s\"\n", words.front().c_str());
        std::cerr << app.help();
        return 2;
    }
    try {
        std::vector<std::string> reversed(words.rbegin(), words.rend());  // as CLI11 takes them
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)  // --help, --version
            return app.exit(e);
        const std::string path = commandPath(app);
        std::fprintf(stderr, "drelm-probe%s: %s\nRun 'drelm-probe%s --help' for its usage.\n", path.c_str(), e.what(),
                     path.c_str());
        return 2;
    }
    const auto chosen = app.get_subcommands();
    const CLI::App* command = chosen.empty() ? app.get_subcommand("tour") : chosen.front();
    // Each subcommand added above, help included, has its entry in actions, so the search finds
    // one and its result can be dereferenced.
    return std::ranges::find(actions, command, &decltype(actions)::value_type::first)->second();
}

std::string errorDetail(const nimcore::CException& e)
{
    const int64_t error = e.getError();
    if (e.getType() == nimcore::kTransportedExceptionType || error <= 0)
        return {};
    // Tested before the errno lookup, so a login error is shown by its number and not under an
    // errno name.
    if (error >= drelm::CRemoteTask::kLoginFailed && error <= drelm::CRemoteTask::kPermissionDenied)
        return " (error " + std::to_string(error) + ")";
    // The bound is tested before the cast to int: 4294967298 would be cut to 2 and pass for
    // ENOENT. A number without a name gives null and so an empty text.
    const char* name = error < 4096 ? strerrorname_np(static_cast<int>(error)) : nullptr;
    return name ? std::string(" (") + name + ")" : std::string();
}

}  // namespace probe
