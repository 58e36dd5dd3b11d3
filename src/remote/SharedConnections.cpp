#include "SharedConnections.h"

#include "ControlDirectory.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace drelm::remote {
namespace {

constexpr auto kControlCommandLimit = std::chrono::seconds(2);

// Starts `ssh -O COMMAND` for the master on `connection`, with no terminal and
// nothing to read or write; -1 if it could not start.
pid_t startControlCommand(const SharedConnection& connection, const char* command)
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
    if (::posix_spawnp(&pid, "ssh", &actions, &attributes, const_cast<char* const*>(argv), environ) != 0)
        pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the command by its pid until `deadline`, then kills it: whether it exited 0 in time.
bool finish(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (reaped < 0 && errno != EINTR)
            return false; // reaped by someone else
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Waits for the commands within the limit; any still running then is killed.
void reap(const std::vector<pid_t>& pids)
{
    const auto deadline = std::chrono::steady_clock::now() + kControlCommandLimit;
    for (pid_t pid : pids)
        finish(pid, deadline);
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
        std::vector<pid_t> pids;
        for (auto& [socket, entry] : _connections)
            if (entry->startedBy == ::getpid())
                if (const pid_t pid = startControlCommand(*entry, "stop"); pid > 0)
                    pids.push_back(pid);
        reap(pids);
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
    std::string option = "ControlPath=";
    for (char c : socket) {
        option += c;
        // ssh expands "%" in a ControlPath: the path must reach it unchanged.
        if (c == '%')
            option += '%';
    }
    return option;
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
    const pid_t pid = startControlCommand(connection, "check");
    return pid > 0 && finish(pid, std::chrono::steady_clock::now() + kControlCommandLimit);
}

SharedConnection& sharedConnection(const std::string& socket, std::string_view user, std::string_view host)
{
    return registry().entry(socket, user, host);
}

void masterStartedHere(SharedConnection& connection)
{
    registry().startedHere(connection);
}

void endMaster(SharedConnection& connection)
{
    if (const pid_t pid = startControlCommand(connection, "exit"); pid > 0)
        reap({ pid });
    ::unlink(connection.socket.c_str());
}

} // namespace drelm::remote
