// drelm-probe password: store, read or remove a cluster password. The password
// comes on standard input, never as an argument, where other users could see it.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "Commands.h"
#include "Password.h"
#include "drelm/CPasswordUtils.h"
#include "drelm/nimcore/PasswordUtilities.h"

using drelm::CPasswordUtils;
using nimcore::CStringRef;
using probe::Secret;

namespace {

// The library functions for one kind of password. All take the account name first and the host
// second; set takes the password last.
struct Kind {
    std::string_view name;
    void (*set)(const CStringRef&, const CStringRef&, const CStringRef&);
    CStringRef (*get)(const CStringRef&, const CStringRef&);
    void (*remove)(const CStringRef&, const CStringRef&);
};
// The names here also become the KIND words the command line allows, so a new row is enough to
// offer another kind.
constexpr Kind kKinds[] = {
    {"admin", CPasswordUtils::setClusterAdminPassword, CPasswordUtils::getClusterAdminPassword,
     CPasswordUtils::removeClusterAdminPassword},
    {"user", CPasswordUtils::setClusterUserPassword, CPasswordUtils::getClusterUserPassword,
     CPasswordUtils::removeClusterUserPassword},
    {"controller", CPasswordUtils::setServiceControllerPassword, CPasswordUtils::getServiceControllerPassword,
     CPasswordUtils::removeServiceControllerPassword},
};

// A terminal gets a prompt and gives one line; anything else is read to its end,
// without the one line feed that `echo` and here-strings add.
void readPassword(Secret& secret)
{
    if (isatty(STDIN_FILENO)) {
        probe::readFromTerminal(secret);
        return;
    }
    // Up to this size the string need not move as it grows; a move would leave the bytes read so
    // far in a freed block that the wipe in ~Secret does not reach.
    secret.text.reserve(256);
    // An int, so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = std::getchar()) != EOF;)
        secret.text.push_back(static_cast<char>(c));
    // Drops one line feed only: "pw\n\n" keeps its first one.
    if (secret.text.ends_with('\n'))
        secret.text.pop_back();
}

struct Options {
    std::string action, kind, name, host, store = "secret-service";
};

int password(const Options& options)
{
    // Dereferenced without a test because the command line admits only names taken from kKinds; a
    // caller with another kind would break this.
    const Kind* kind = &*std::ranges::find(kKinds, options.kind, &Kind::name);
    // Chosen before the password calls below, so that they use this backend.
    if (options.store == "memory")
        nimcore::PasswordUtilities::setBackend(nimcore::PasswordUtilities::makeMemoryBackend());

    const CStringRef name = nimcore::CSTR(options.name.c_str()), host = nimcore::CSTR(options.host.c_str());
    if (options.action == "set") {
        // Declared ahead of the read, so its text is wiped on leaving the block even when reading
        // or storing throws.
        Secret secret;
        readPassword(secret);
        // Built from a view, which carries the length, so the end of the password does not depend
        // on a terminating zero.
        kind->set(name, host, CStringRef(new nimcore::CString(std::string_view(secret.text))));
        return 0;
    }
    if (options.action == "remove") {
        kind->remove(name, host);
        return 0;
    }
    const CStringRef found = kind->get(name, host);
    // Nothing stored is told on stderr with status 1, and stdout stays empty, so a script can tell
    // it from an empty password, which prints a line feed.
    if (!found) {
        std::fprintf(stderr, "drelm-probe password: no %s password stored for %s on %s\n", options.kind.c_str(),
                     options.name.c_str(), options.host.c_str());
        return 1;
    }
    std::fwrite(found->getCharPtr(), 1, found->getLength(), stdout);
    // The line feed added here is the one that set drops when it reads from a pipe, so the output
    // of get can be fed back unchanged.
    std::fputc('\n', stdout);
    return 0;
}

probe::Action setup(CLI::App& app)
{
    // The parser writes into these options after setup has returned; the action shares ownership
    // and reads them when it runs.
    auto options = std::make_shared<Options>();
    std::vector<std::string> kinds;
    for (const Kind& kind : kKinds)
        kinds.emplace_back(kind.name);
    app.add_option("ACTION", options->action, "set (reads the password from stdin), get or remove")
        ->required()
        ->check(CLI::IsMember({"set", "get", "remove"}));
    app.add_option("KIND", options->kind, "admin, user or controller")->required()->check(CLI::IsMember(kinds));
    app.add_option("NAME", options->name, "the account")->required();
    app.add_option("HOST", options->host, "the cluster or host")->required();
    app.add_option("--store", options->store, "where the password lives")
        ->check(CLI::IsMember({"memory", "secret-service"}))
        ->capture_default_str();
    return [options] { return password(*options); };
}

const probe::Command command{"password", "a cluster password: set (from stdin), get or remove", setup};

}  // namespace
