#include "SharedConnections.h"

#include "ControlDirectory.h"
#include "Descriptor.h"
#include "drelm/nimcore/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace drelm::remote {
namespace {

constexpr auto kControlCommandLimit = std::chrono::seconds(2);

// Starts `ssh -O COMMAND` for the master on `connection`, with no terminal and
// nothing to read or write: a pidfd of it, since the host program may reap it and
// its pid be reused; none if it could not start.
nimcore::UniqueFd startControlCommand(const SharedConnection& connection, const char* command)
{
    const std::string path = controlPathOption(connection.socket);
    const char* argv[] = { "ssh", "-o", path.c_str(), "-O", command, connection.destination.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const bool started = ::posix_spawnp(&pid, "ssh", &actions, &attributes, const_cast<char* const*>(argv), environ) == 0;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (!started)
        return {};
    nimcore::UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Gone already (ESRCH) is someone else's to reap. Otherwise it is still ours, unreaped,
    // so its pid is its own: it must not be left to run or to linger as a zombie.
    if (!child && errno != ESRCH) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }
    return child;
}

// Waits for the command until `deadline`, then kills it: whether it exited 0 in time.
bool finish(const nimcore::UniqueFd& child, std::chrono::steady_clock::time_point deadline)
{
    if (!child)
        return false;
    pollfd ended { child.get(), POLLIN, 0 };
    for (;;) {
        const int wait = pollTimeout(deadline);
        const int count = ::poll(&ended, 1, wait);
        if (count > 0 || (count == 0 && wait == 0) || (count < 0 && errno != EINTR))
            break;
    }
    const bool inTime = ended.revents != 0;
    if (!inTime)
        ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
    siginfo_t info {};
    int reaped;
    while ((reaped = ::waitid(P_PIDFD, static_cast<id_t>(child.get()), &info, WEXITED)) < 0 && errno == EINTR) { }
    // ECHILD: reaped by someone else, its status unknown.
    return inTime && reaped == 0 && info.si_code == CLD_EXITED && info.si_status == 0;
}

// Waits for the commands within the limit; any still running then is killed. Whether all exited 0.
bool reap(const std::vector<nimcore::UniqueFd>& children)
{
    const auto deadline = std::chrono::steady_clock::now() + kControlCommandLimit;
    bool succeeded = true;
    for (const nimcore::UniqueFd& child : children)
        succeeded = finish(child, deadline) && succeeded;
    return succeeded;
}

class Registry {
public:
    SharedConnection& entry(const std::string& socket, std::string_view user, std::string_view host)
    {
        std::lock_guard lock(_mutex);
        auto& slot = _connections[socket];
        if (!slot) {
            slot = std::make_unique<Entry>();
            slot->socket = socket;
            slot->destination = std::string(user) + "@" + std::string(host);
        }
        return *slot;
    }

    void startedHere(SharedConnection& connection)
    {
        std::lock_guard lock(_mutex);
        static_cast<Entry&>(connection).startedBy = ::getpid();
    }

    // At the program's end: a process forked from this one stops none of its parent's masters.
    ~Registry()
    {
        std::vector<nimcore::UniqueFd> children;
        // A thread the program left running may still be making a connection.
        std::lock_guard lock(_mutex);
        for (auto& [socket, entry] : _connections)
            if (entry->startedBy == ::getpid())
                if (nimcore::UniqueFd child = startControlCommand(*entry, "stop"))
                    children.push_back(std::move(child));
        reap(children);
    }

private:
    struct Entry : SharedConnection {
        pid_t startedBy = 0;
    };
    std::mutex _mutex;
    std::map<std::string, std::unique_ptr<Entry>> _connections;
};

Registry& registry()
{
    static Registry connections;
    return connections;
}

} // namespace

std::string controlPathOption(const std::string& socket)
{
    return "ControlPath=" + socket;
}

std::string sharedSocketPath(std::string_view user, std::string_view host, unsigned master)
{
    return controlSocketPath(openControlDirectory(controlDirectoryBases(), ::geteuid()), user, host, master);
}

SharedConnection& takeSession(std::string_view user, std::string_view host)
{
    const std::string directory = openControlDirectory(controlDirectoryBases(), ::geteuid());
    for (unsigned master = 0;; ++master) {
        SharedConnection& connection = sharedConnection(controlSocketPath(directory, user, host, master), user, host);
        for (int held = connection.sessions.load(); held < kSessionsPerMaster;)
            if (connection.sessions.compare_exchange_weak(held, held + 1))
                return connection;
    }
}

bool masterResponds(const SharedConnection& connection)
{
    return finish(startControlCommand(connection, "check"), std::chrono::steady_clock::now() + kControlCommandLimit);
}

SharedConnection& sharedConnection(const std::string& socket, std::string_view user, std::string_view host)
{
    return registry().entry(socket, user, host);
}

void masterStartedHere(SharedConnection& connection)
{
    registry().startedHere(connection);
}

void stopMaster(SharedConnection& connection)
{
    std::vector<nimcore::UniqueFd> children;
    children.push_back(startControlCommand(connection, "stop"));
    // A master that stopped removed its socket itself; one that could not be told may
    // still hold it, and a fresh login needs the name.
    if (!reap(children))
        ::unlink(connection.socket.c_str());
}

} // namespace drelm::remote
