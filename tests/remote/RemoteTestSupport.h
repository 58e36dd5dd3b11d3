#pragma once
// Helpers for the remote task tests: temporary directories, environment
// overrides, reading a task's whole output, and counts of what a process holds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "drelm/CRemoteTask.h"
#include "support/Eventually.h"
#include "nimcore/Exception.h"

namespace remotetest {

using drelm::CRemoteTask;
using drelm::CRemoteTaskRef;
using nimcore::CSTR;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "drelm-remote-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_path))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string _path;
};

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value)
        : _name(name)
    {
        if (const char* old = std::getenv(name))
            _old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        if (_old)
            ::setenv(_name.c_str(), _old->c_str(), 1);
        else
            ::unsetenv(_name.c_str());
    }

private:
    std::string _name;
    std::optional<std::string> _old;
};

// A run with an empty home, so that no profile of the machine's user speaks,
// and a temporary directory of its own, where the launch scripts go.
class IsolatedRun : public ::testing::Test {
protected:
    TempDir home;
    TempDir tmp;
    ScopedEnv homeEnv { "HOME", home.path() };
    ScopedEnv tmpEnv { "TMPDIR", tmp.path() };
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

inline size_t countEntries(const char* directory)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

inline size_t openDescriptors()
{
    return countEntries("/proc/self/fd");
}
inline size_t threads()
{
    return countEntries("/proc/self/task");
}

// Processes whose parent is this one.
inline size_t children()
{
    const std::string self = std::to_string(::getpid());
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::istringstream status(readFile(entry.path().string() + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0 && line.substr(line.find_first_not_of(" \t", 5)) == self)
                ++count;
    }
    return count;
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
