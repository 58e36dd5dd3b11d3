/*
 * Keeps the settings of a command to run, locally or through ssh, and turns them into the shell
 * line that starts it. The setters can be called in any order before createCommandLine(), which
 * gathers the fields into a CommandSettings and leaves quoting and the check for required values
 * to composeCommandLine(). The destructor lets go of the child, its script, the shared session and
 * the terminal, in that order, and overwrites the password last.
 */
#include "drelm/CRemoteTask.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <sys/eventfd.h>

#include "CommandLine.h"
#include "InlineScript.h"
#include "drelm/nimcore/PasswordUtilities.h"
#include "SharedConnections.h"

namespace drelm {
namespace {

nimcore::CStringRef copyOf(const nimcore::CStringRef& text)
{
    return nimcore::CStringRef(new nimcore::CString(*text));
}

// The task's own copy of a secret, overwritten before it goes back to the heap.
void wipe(const nimcore::CStringRef& secret) noexcept
{
    // Another holder of the same string would lose its text too, so a shared one is left as it is.
    if (secret && secret->isSolelyReferenced())
        nimcore::wipeBytes(const_cast<char*>(secret->getCharPtr()), secret->getLength());
}

} // namespace

// EFD_SEMAPHORE makes each read of _closing take one from its count, while a read of _exited takes
// the whole count and leaves zero.
CRemoteTask::CRemoteTask()
    : CTask(nullptr, nullptr, nullptr, nullptr)
    , _mutex(new nimcore::CMutex)
    , _writeMutex(new nimcore::CMutex)
    , _closing(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE))
    , _exited(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!_closing || !_exited)
        nimcore::throwSystem(nimcore::kSystemCallExceptionType, errno, "eventfd failed'");
}

CRemoteTask::~CRemoteTask()
{
    // on_exit() uses the members: none may run from here on.
    forgetChild();
    // A child still running has no on_exit() left to remove its script or end its session.
    removeLaunchScript();
    endSharedSession();
    try {
        closeTerminal();
    } catch (...) {
        std::terminate();
    }
    wipe(_password);
}

void CRemoteTask::setHost(EHostType hostType, const nimcore::CStringRef& host)
{
    if (!host) {
        _hostType = kHostNone;
        return;
    }
    // Copied before the type is set: if the copy throws, the old host and type still belong
    // together.
    _host = copyOf(host);
    _hostType = hostType;
}

void CRemoteTask::setUser(const nimcore::CStringRef& user, const nimcore::CStringRef& password)
{
    // A null user or password keeps the one set earlier.
    if (user)
        _user = copyOf(user);
    if (password) {
        // The new copy is made before the old password is wiped, so a failed allocation leaves the
        // old one usable.
        nimcore::CStringRef copy = copyOf(password);
        wipe(_password);
        _password = std::move(copy);
    }
}

void CRemoteTask::setWorkingDirectory(const nimcore::CStringRef& directory)
{
    if (directory)
        _workingDirectory = copyOf(directory);
}

void CRemoteTask::setPreflightScript(const nimcore::CStringRef& script)
{
    if (script)
        _preflightScript = nimcore::CStringRef(new nimcore::CString(*script, nimcore::kStringOptionDetached));
}

void CRemoteTask::setCommand(const nimcore::CStringRef& command, const nimcore::CStringRef& arguments)
{
    if (command)
        _command = copyOf(command);
    if (arguments)
        _arguments = copyOf(arguments);
}

void CRemoteTask::setRemoteEnv(const char* const* environment)
{
    // Each call replaces the earlier environment; without the clear, addArgs() would append to it.
    _remoteEnv.clear();
    _remoteEnv.addArgs(environment);
}

void CRemoteTask::setLoginTimeout(double seconds)
{
    // Far below where the deadline's clock arithmetic would overflow.
    constexpr double kLongest = 30.0 * 24 * 60 * 60;
    // Written as !(seconds > 0) so that NaN, for which every comparison is false, is refused as
    // well.
    if (!(seconds > 0) || !std::isfinite(seconds))
        nimcore::throwParam("login timeout %g cannot be used: expected a finite number of seconds above 0", seconds);
    _loginTimeout = std::min(seconds, kLongest);
}

void CRemoteTask::setConnectionSharing(bool share, int idleSeconds)
{
    // Checked even when sharing is being turned off, and before either field changes.
    if (idleSeconds < 1 || idleSeconds > 86400)
        nimcore::throwParam("shared connection idle time %d cannot be used: expected 1 to 86400 seconds", idleSeconds);
    _shareConnection = share;
    _sharedIdleSeconds = idleSeconds;
}

nimcore::CStringRef CRemoteTask::inlinePreflightScript()
{
    if (!_preflightScript)
        return nullptr;
    // Joins the script's lines into one: "cd a" and "make" become "cd a; make". A script of
    // nothing but blanks and comments gives an empty line, and so null, as if none were set.
    std::string line = remote::inlineScript(_preflightScript->view());
    if (line.empty())
        return nullptr;
    return nimcore::CStringRef(new nimcore::CString(std::move(line)));
}

nimcore::CStringRef CRemoteTask::createCommandLine()
{
    // Filled by position, so the order must match the members of CommandSettings. It borrows raw
    // pointers from this task's fields.
    remote::CommandSettings settings { _command.get(), _arguments.get(), _workingDirectory.get(),
        _preflightScript.get(), _host.get(), _user.get(), &_remoteEnv, shell(), std::nullopt };
    if (const UserEntry* entry = userEntry(); _host && entry)
        settings.home = entry->home;
    // Declared outside the branch because settings keeps its address until the line is composed.
    std::string socket;
    if (_shareConnection && _host && _user) {
        socket = _sharedSocket.empty() ? remote::sharedSocketPath(_user->view(), _host->view()) : _sharedSocket;
        settings.controlSocket = &socket;
        settings.sharedIdleSeconds = _sharedIdleSeconds;
    }
    return nimcore::CStringRef(new nimcore::CString(remote::composeCommandLine(settings)));
}

} // namespace drelm
