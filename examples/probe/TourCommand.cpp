/*
 * Prints version data and a URL round trip, then runs a series of other commands through
 * probe::runCommandLine and compares each status with the one expected. runCommand turns a library
 * exception into a line of text and status 1, so one failing step does not keep the next from
 * running. tour counts the mismatches and returns 0 only when there are none.
 */
#include <cstdio>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "Commands.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"
#include "drelm/nimcore/URL.h"

namespace {

// Runs another command as if it had been given on the command line.
int runCommand(std::string_view title, const std::vector<std::string>& words)
{
    std::printf("\n-- %.*s: drelm-probe", static_cast<int>(title.size()), title.data());
    // The quotes are for display only, so that the line could be pasted into a shell; the words
    // themselves are passed on unchanged.
    for (const std::string& word : words)
        std::printf(word.find_first_of(" $;") == std::string::npos ? " %s" : " '%s'", word.c_str());
    std::printf("\n");
    // A child process may write straight to the same output, so the title has to leave the buffer
    // first.
    std::fflush(stdout);
    try {
        const int status = probe::runCommandLine(words);
        std::fflush(stdout);
        return status;
    } catch (const nimcore::CException& e) {
        std::printf("%s\n", e.getMessage());
        return 1;
    }
}

int tour()
{
    probe::version();

    std::printf("\n-- strings and URLs\n");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    nimcore::CURLRef here(new nimcore::CURL(nimcore::CSTR(cwd), true));
    nimcore::CURLRef child = here->copyAndAppendString(nimcore::CSTR("a name with spaces #1"), false);
    std::printf("%s\n", nimcore::CString::sprintf("directory %@\nchild     %@\nback      %@", here->getString(false),
                                                  child->getString(false), child->getFileSystemPath(0))
                            ->getCharPtr());

    int failures = 0;
    // The shell text ends with "exit 3", so 3 is the success here and any other status adds one
    // failure.
    failures += runCommand("a child task, waited for through a condition",
                           {"launch", "--", "/bin/sh", "-c", "echo hello from pid $$; exit 3"}) != 3;
    failures += runCommand("a shell command through a launch script", {"run", "--", "echo", "ran in $0"}) != 0;
    failures += runCommand("this machine", {"host"}) != 0;
    failures += runCommand("a socket address and back", {"addr", "tcp://[::1]:8000"}) != 0;
    failures += runCommand("an exception as one line of text", {"exception", "3,-2,disk full, retry"}) != 0;
    // Nothing is stored under this name, so the lookup is expected to fail with 1.
    failures += runCommand("a password in the in-process store (none stored)",
                           {"password", "get", "admin", "admin", "cluster.local", "--store", "memory"}) != 1;
    return failures == 0 ? 0 : 1;
}

const probe::Command command{"tour", "version data, then a short run through each area",
                             [](CLI::App&) -> probe::Action { return tour; }};

}  // namespace
