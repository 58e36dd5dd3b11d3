#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "Commands.h"
#include "Password.h"
#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/Exception.h"

namespace {

constexpr const char* kUsage
    = "usage: drelm-probe run [--host H --user U] [--password-stdin] [--cwd DIR] -- COMMAND [ARGS]\n"
      "  COMMAND and ARGS are shell text, joined with spaces; the password, if any, is read from standard input\n";

// Reads one line from standard input, without echo when it is a terminal.
void readPassword(probe::Secret& password)
{
    if (::isatty(STDIN_FILENO))
        probe::readFromTerminal(password);
    else
        std::getline(std::cin, password.text);
}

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

int run(probe::Args args)
{
    const char* host = nullptr;
    const char* user = nullptr;
    const char* directory = nullptr;
    bool passwordFromStdin = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == "--")
            break;
        const bool hasValue = i + 1 < args.size();
        if (word == "--host" && hasValue)
            host = args[++i];
        else if (word == "--user" && hasValue)
            user = args[++i];
        else if (word == "--cwd" && hasValue)
            directory = args[++i];
        else if (word == "--password-stdin")
            passwordFromStdin = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (i + 1 >= args.size() || (host && !user)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string arguments;
    for (size_t a = i + 2; a < args.size(); ++a) {
        if (!arguments.empty())
            arguments += ' ';
        arguments += args[a];
    }

    drelm::CRemoteTaskRef task(new drelm::CRemoteTask);
    task->setCommand(nimcore::CSTR(args[i + 1]), arguments.empty() ? nullptr : nimcore::CSTR(arguments.c_str()));
    task->setWorkingDirectory(nimcore::CSTR(directory));
    // Without a password the server must let the user in by key: no dialogue, and the marker is the first line.
    const auto hostType
        = passwordFromStdin ? drelm::CRemoteTask::kHostPasswordLogin : static_cast<drelm::CRemoteTask::EHostType>(1);
    task->setHost(hostType, nimcore::CSTR(host));
    if (user) {
        probe::Secret password;
        if (passwordFromStdin)
            readPassword(password);
        task->setUser(nimcore::CSTR(user), passwordFromStdin ? nimcore::CSTR(password.text.c_str()) : nullptr);
    }
    try {
        task->execute();
    } catch (const nimcore::CException& e) {
        if (e.getType() != nimcore::kLaunchExceptionType)
            throw;
        std::fprintf(stderr, "drelm-probe run: %s\n", loginFailure(static_cast<long>(e.getError())));
        return 255;
    }
    bool first = true;
    for (;;) {
        long size = 4096;
        nimcore::CBufferRef line = task->read(size);
        if (!line)
            break;
        const std::string_view text(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
        if (std::exchange(first, false) && host && !passwordFromStdin
            && text.starts_with(drelm::CRemoteTask::kLoginMarker))
            continue;
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return task->waitForCompletion();
}

const probe::Command command { "run",
    "run [--host H --user U] [--password-stdin] [--cwd DIR] -- COMMAND [ARGS]  runs a shell "
    "command here or through ssh, streams its output and exits with its status",
    run };

} // namespace
