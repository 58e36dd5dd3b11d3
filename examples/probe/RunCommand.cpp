/*
 * Runs a shell command on this machine or through ssh and takes one of two routes by the number of
 * hosts. Two or more go to probe::fanOut; none or one go through a single drelm::CRemoteTask,
 * which is configured, executed, read until its output ends and only then waited for. Its status
 * becomes the status of the run. The settings travel in one Options object, which setup fills
 * while the command line is parsed and the returned action hands on as a copy.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Commands.h"
#include "FanOut.h"
#include "Password.h"
#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/Exception.h"

namespace {

// Reads one line from standard input, without echo when it is a terminal.
void readPassword(probe::Secret& password)
{
    if (::isatty(STDIN_FILENO))
        probe::readFromTerminal(password);
    else
        std::getline(std::cin, password.text);
}

// Codes without a case here are taken as errno values and worded by strerror.
const char* loginFailure(long error)
{
    switch (error) {
    case drelm::CRemoteTask::kLoginFailed:
        return "no login (host unreachable, no prompt, or time ran out)";
    case drelm::CRemoteTask::kHostUnknown:
        return "host unknown (no password prompt; is its key in known_hosts?)";
    case drelm::CRemoteTask::kPermissionDenied:
        return "permission denied";
    default:
        return std::strerror(static_cast<int>(error));
    }
}

// hosts is what the command line fills. host stays empty until run() copies a single entry into
// it, and jobs matters only to the route with several hosts.
struct Options {
    std::vector<std::string> hosts;
    std::string host, user, directory;
    unsigned jobs = 32;
    bool passwordFromStdin = false;
    bool shareConnection = false;
    std::vector<std::string> command;  // the command, then its arguments
};

// Reads the password once, before any host is contacted, and passes it by pointer; a null pointer
// says that none was given. The pointer is to a local, so it is valid only until this function
// returns.
int fanOut(const Options& options)
{
    probe::Secret password;
    if (options.passwordFromStdin)
        readPassword(password);
    return probe::fanOut({ options.hosts, options.user, options.passwordFromStdin ? &password.text : nullptr,
        options.directory, options.command, options.jobs, options.shareConnection });
}

// Takes its own copy of the options because it fills in host, which leaves the caller's object as
// it was parsed.
int run(Options options)
{
    if (options.hosts.size() > 1)
        return fanOut(options);
    if (!options.hosts.empty())
        options.host = options.hosts.front();
    // An empty string stands for an option that was not given and becomes null here. The three
    // pointers point into options, so those strings must not change while the task is being set
    // up.
    const char* host = options.host.empty() ? nullptr : options.host.c_str();
    const char* user = options.user.empty() ? nullptr : options.user.c_str();
    const char* directory = options.directory.empty() ? nullptr : options.directory.c_str();
    const bool passwordFromStdin = options.passwordFromStdin;
    std::string arguments;
    // Starts at 1 because word 0 is passed as the command itself: "echo", "a", "b" gives the
    // command echo and the arguments "a b". No quoting is added, so a word that holds a space is
    // no longer one word to the shell.
    for (size_t a = 1; a < options.command.size(); ++a) {
        if (!arguments.empty())
            arguments += ' ';
        arguments += options.command[a];
    }

    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR(options.command.front().c_str()), arguments.empty() ? nullptr : nimcore::CSTR(arguments.c_str()));
    task->setWorkingDirectory(nimcore::CSTR(directory));
    // Without a password the server must let the user in by key: no dialogue, and the marker is the first line.
    const auto hostType
        = passwordFromStdin ? drelm::CRemoteTask::kHostPasswordLogin : static_cast<drelm::CRemoteTask::EHostType>(1);
    task->setHost(hostType, nimcore::CSTR(host));
    task->setConnectionSharing(options.shareConnection);
    if (user) {
        probe::Secret password;
        if (passwordFromStdin)
            readPassword(password);
        probe::setUser(*task, user, passwordFromStdin ? &password.text : nullptr);
    }
    try {
        task->execute();
    } catch (const nimcore::CException& e) {
        // Only a failed launch is turned into a message and a status; other exceptions go on to
        // the caller.
        if (e.getType() != nimcore::kLaunchExceptionType)
            throw;
        const long error = e.getError();
        // Without --password-stdin a password prompt ends the login with 999.
        const bool asked = host && !passwordFromStdin && error == drelm::CRemoteTask::kPermissionDenied;
        std::fprintf(stderr, "drelm-probe run: %s\n",
            asked ? "the server asked for a password; use --password-stdin" : loginFailure(error));
        // ssh uses 255 for its own errors too, so a failed login looks the same to a script either
        // way.
        return 255;
    }
    bool first = true;
    for (;;) {
        // Set again on every turn, because read() changes it: afterwards it holds the length of
        // the text taken from the buffer.
        long size = 4096;
        nimcore::CBufferRef line = task->read(size);
        if (!line)
            break;
        const std::string_view text(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
        // exchange() comes first in the condition, so the first line clears the flag whether or
        // not it is the marker. A later line that happens to begin with the marker is therefore
        // printed.
        if (std::exchange(first, false) && host && !passwordFromStdin
            && text.starts_with(drelm::CRemoteTask::kLoginMarker))
            continue;
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Without the flush, output to a pipe would be held back until stdio's buffer filled.
        std::fflush(stdout);
    }
    return task->waitForCompletion();
}

probe::Action setup(CLI::App& app)
{
    // The options are bound by reference to this object's members, and the action runs after setup
    // has returned, so both need it on the heap; the lambda's copy of the pointer keeps it alive.
    auto options = std::make_shared<Options>();
    // Each --host takes one value and repeats are collected: "--host a --host b" gives two
    // entries, and so the route with several hosts.
    CLI::Option* host = app.add_option("--host", options->hosts,
        "run it there through ssh (needs --user); given more than once, on every host: each line as \"HOST: line\", "
        "then a summary line per host, exit status 0 only when every host exited 0")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::Option* user = app.add_option("--user", options->user, "the account on --host");
    // Each needs the other, so giving just one of them is a parse error.
    host->needs(user);
    user->needs(host);
    app.add_flag("--password-stdin", options->passwordFromStdin,
                 "read the password from standard input (else the server must let the user in by key)")
        ->needs(user);
    app.add_option("--cwd", options->directory, "the directory to run it in");
    app.add_option("--jobs", options->jobs, "with several hosts, how many run at once (default 32)")
        ->check(CLI::Range(1u, 1024u));
    app.add_flag("--share-connection", options->shareConnection,
                 "the hosts and commands of this run share one ssh login per host, which ends with the run")
        ->needs(host);
    // Being required, it leaves at least one word in command, which run() relies on when it takes
    // the front one.
    app.add_option("COMMAND", options->command, "shell text, after --; the words are joined with spaces")->required();
    return [options] { return run(*options); };
}

const probe::Command command{"run",
                             "runs a shell command here or through ssh, streams its output and exits with its status",
                             setup};

}  // namespace
