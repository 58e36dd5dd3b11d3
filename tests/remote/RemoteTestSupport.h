#pragma once
// Helpers for the remote task tests: an isolated run, files, reading a task's
// whole output, its launch errors, and the children this process has.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "drelm/CRemoteTask.h"
#include "drelm/nimcore/Exception.h"
#include "support/Eventually.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace remotetest {

using drelm::CRemoteTask;
using drelm::CRemoteTaskRef;
using nimcore::CSTR;
using testing_support::openDescriptorCount;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::threadCount;
using testing_support::threadCountReturnsTo;

// A run with an empty home, so that no profile of the machine's user speaks,
// and a temporary directory of its own, where the launch scripts (and the
// sockets of shared connections) go.
class IsolatedRun : public ::testing::Test {
protected:
    TempDir home;
    TempDir tmp;
    ScopedEnv homeEnv { "HOME", home.path() };
    ScopedEnv tmpEnv { "TMPDIR", tmp.path() };
    ScopedEnv runtimeEnv { "XDG_RUNTIME_DIR", nullptr };
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// Every line the task prints until the end of its output.
inline std::string readAll(CRemoteTask& task, long capacity = 4096)
{
    std::string text;
    for (int lines = 0; lines < 100000; ++lines) {
        long size = capacity;
        nimcore::CBufferRef line = task.read(size);
        if (!line)
            return text;
        text.append(static_cast<const char*>(line->getBufferPtr()), static_cast<size_t>(size));
    }
    ADD_FAILURE() << "output did not end";
    return text;
}

inline CRemoteTaskRef localTask(const char* command, const char* arguments = nullptr)
{
    CRemoteTaskRef task(new CRemoteTask);
    task->setCommand(CSTR(command), CSTR(arguments));
    return task;
}

// The error number of the launch exception that `run` throws; -1 if it throws none.
template <class Run> long launchError(Run run)
{
    try {
        run();
    } catch (const nimcore::CException& e) {
        EXPECT_EQ(e.getType(), nimcore::kLaunchExceptionType) << e.getMessage();
        EXPECT_STREQ(e.getMessage(), "failed to launch'");
        return e.getError();
    }
    return -1;
}

// A socket bound at `path`; listening, or left without a listener as a killed master leaves it.
class BoundSocket {
public:
    BoundSocket(const std::string& path, bool listening) : _fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        if (listening) {
            EXPECT_EQ(::listen(_fd, 4), 0);
        }
    }
    ~BoundSocket() { ::close(_fd); }

private:
    int _fd;
};

// The pids of the processes whose parent is this one.
inline std::vector<pid_t> childPids()
{
    const std::string self = std::to_string(::getpid());
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream status(readFile(entry.path().string() + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0 && line.substr(line.find_first_not_of(" \t", 5)) == self)
                pids.push_back(std::stoi(name));
    }
    return pids;
}

inline size_t children()
{
    return childPids().size();
}

// Sends `signal` to each child's process group (a task's child leads one).
inline void killChildren(int signal)
{
    for (pid_t pid : childPids())
        ::kill(-pid, signal);
}

// A login profile that puts `directory` first on PATH, for the launch script's
// login shell (which resets PATH from the system profile before it reads these).
inline void prependToPathInProfiles(const std::string& home, const std::string& directory)
{
    const std::string line = "PATH=" + directory + ":$PATH; export PATH\n";
    writeFile(home + "/.profile", line);
    writeFile(home + "/.bash_profile", line);
    writeFile(home + "/.login", "setenv PATH " + directory + ":$PATH\n");
}

} // namespace remotetest
