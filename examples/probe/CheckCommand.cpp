#include <charconv>
#include <cstdio>
#include <string_view>

#include "Commands.h"
#include "drelm/CServerAccessChecker.h"

using namespace drelm;

namespace {

const char* resultName(EAccessResult result)
{
    switch (result) {
    case kAccessOK:
        return "kAccessOK";
    case kAccessTimedOut:
        return "kAccessTimedOut";
    case kAccessConnectFailed:
        return "kAccessConnectFailed";
    case kAccessHostUnreachable:
        return "kAccessHostUnreachable";
    }
    return "unknown";
}

int check(probe::Args args)
{
    double timeLimit = 5;
    const bool withLimit = args.size() == 3 && std::string_view(args[1]) == "--timeout";
    if (withLimit) {
        const std::string_view value(args[2]);
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), timeLimit);
        if (error != std::errc() || end != value.data() + value.size()) {
            std::fprintf(stderr, "drelm-probe check: --timeout %s: expected a number of seconds\n", args[2]);
            return 2;
        }
    }
    if (args.size() != 1 && !withLimit) {
        std::fprintf(stderr, "usage: drelm-probe check URL [--timeout SECONDS]\n");
        return 2;
    }
    const CServerAccessCheckerRef checker(new CServerAccessChecker(CURLRef(new CURL(args[0]))));
    const EAccessResult result = checker->checkServerAccess(timeLimit);
    std::printf("result: %s\n", resultName(result));
    if (result != kAccessOK)
        return 1;
    std::printf("ours:   %s\n", checker->ourAddress()->getString(false)->getCharPtr());
    return 0;
}

const probe::Command command { "check",
    "check URL [--timeout S]   whether the server can be reached (default 5 s), and from which address", check };

}  // namespace
