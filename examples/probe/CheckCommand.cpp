/*
 * Tries to reach the server of a URL within a time limit, prints the outcome and, on success, the
 * local address that was used. The command line refuses a bad time limit through a validator, so
 * the check itself starts with a value in range.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "Commands.h"
#include "NumericHost.h"
#include "drelm/CServerAccessChecker.h"

using namespace drelm;

namespace {

// A day: longer waits are a typo, and huge ones overflow the poll's milliseconds.
constexpr double kLongestTimeLimit = 86400;

// There is no default label, so a compiler can warn about an enumerator without a case; a value
// outside the four comes out as "unknown".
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

// from_chars reads "nan" and "inf" too, hence the check that the value is finite.
std::string seconds(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "5s" reads as 5 but stops before the "s" and is refused. So
    // are "-1", "86401" and an empty text.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0
        || value > kLongestTimeLimit)
        return "expected a number of seconds from 0 to " + std::to_string(int(kLongestTimeLimit)) + ", got " + text;
    // CLI11 takes an empty string from a validator as approval and anything else as the error to
    // show.
    return {};
}

int check(const std::string& text, double timeLimit)
{
    const CURLRef url(new CURL(text.c_str()));
    // The wrapper covers the constructor alone, so a CParamException from the check further down
    // is not reworded as a complaint about the host.
    const CServerAccessCheckerRef checker
        = probe::withNumericHost(*url, [&] { return CServerAccessCheckerRef(new CServerAccessChecker(url)); });
    const EAccessResult result = checker->checkServerAccess(timeLimit);
    std::printf("result: %s\n", resultName(result));
    if (result != kAccessOK)
        return 1;
    std::printf("ours:   %s\n", checker->ourAddress()->getString(false)->getCharPtr());
    return 0;
}

probe::Action setup(CLI::App& app)
{
    struct Options {
        std::string url;
        double timeLimit = 5;
    };
    auto options = std::make_shared<Options>();
    app.add_option("URL", options->url, "the server, with a numeric host and a port")->required();
    app.add_option("--timeout", options->timeLimit, "seconds to wait at most")
        ->check(CLI::Validator(seconds, "SECONDS"))
        ->capture_default_str();
    return [options] { return check(options->url, options->timeLimit); };
}

const probe::Command command{"check", "whether the server can be reached (default 5 s), and from which address",
                             setup};

}  // namespace
