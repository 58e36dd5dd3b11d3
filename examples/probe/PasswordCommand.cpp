// drelm-probe password: store, read or remove a cluster password. The password
// comes on standard input, never as an argument, where other users could see it.

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "Commands.h"
#include "Password.h"
#include "drelm/CPasswordUtils.h"
#include "drelm/nimcore/PasswordUtilities.h"

using drelm::CPasswordUtils;
using nimcore::CStringRef;
using probe::Secret;

namespace {

constexpr const char* kUsage = "usage: drelm-probe password set|get|remove admin|user|controller NAME HOST "
                               "[--store memory|secret-service]\n";

struct Kind {
    std::string_view name;
    void (*set)(const CStringRef&, const CStringRef&, const CStringRef&);
    CStringRef (*get)(const CStringRef&, const CStringRef&);
    void (*remove)(const CStringRef&, const CStringRef&);
};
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
    secret.text.reserve(256);
    for (int c; (c = std::getchar()) != EOF;)
        secret.text.push_back(static_cast<char>(c));
    if (secret.text.ends_with('\n'))
        secret.text.pop_back();
}

}  // namespace

static int password(probe::Args args)
{
    std::string_view store = "secret-service";
    if (args.size() == 6 && std::string_view(args[4]) == "--store")
        store = args[5];
    else if (args.size() != 4)
        return std::fputs(kUsage, stderr), 2;
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (k.name == args[1])
            kind = &k;
    const std::string_view action = args[0];
    if (!kind || (store != "memory" && store != "secret-service")
        || (action != "set" && action != "get" && action != "remove"))
        return std::fputs(kUsage, stderr), 2;
    if (store == "memory")
        nimcore::PasswordUtilities::setBackend(nimcore::PasswordUtilities::makeMemoryBackend());

    const CStringRef name = nimcore::CSTR(args[2]), host = nimcore::CSTR(args[3]);
    if (action == "set") {
        Secret secret;
        readPassword(secret);
        kind->set(name, host, CStringRef(new nimcore::CString(std::string_view(secret.text))));
        return 0;
    }
    if (action == "remove") {
        kind->remove(name, host);
        return 0;
    }
    const CStringRef found = kind->get(name, host);
    if (!found) {
        std::fprintf(stderr, "drelm-probe password: no %s password stored for %s on %s\n", args[1], args[2], args[3]);
        return 1;
    }
    std::fwrite(found->getCharPtr(), 1, found->getLength(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

namespace {
const probe::Command command{"password",
                             "password set|get|remove admin|user|controller NAME HOST [--store memory|secret-service]"
                             "   a cluster password (set reads it from stdin)",
                             password};
}  // namespace
