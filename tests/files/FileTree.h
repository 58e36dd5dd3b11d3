/*
 * Builds the entries a walk can meet, from plain files to sockets, under one temporary root, each
 * named relative to it. Only directory() creates missing parents, so it has to run before anything
 * is put below a new directory. On destruction the owner's permissions are given back first, then
 * the temporary directory goes.
 */
#pragma once
// A temporary directory for the walk tests, removed with everything in it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/TempDir.h"

namespace files_test {

class FileTree {
public:
    // Runs before _dir removes the tree.
    ~FileTree()
    {
        // The error_code overloads keep filesystem errors from leaving the destructor as
        // exceptions. Each directory gets its mode back before increment() steps into it. Symlinks
        // are left out because permissions() would follow them and change the target.
        std::error_code ignored;
        // Modes a test took away would stop the removal of what lies below.
        for (auto it = std::filesystem::recursive_directory_iterator(_root, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
    }

    const std::filesystem::path& root() const { return _root; }
    std::filesystem::path at(const std::string& relative) const { return _root / relative; }

    void file(const std::string& relative) const { std::ofstream(at(relative)) << relative; }
    void directory(const std::string& relative) const { std::filesystem::create_directories(at(relative)); }
    void symlink(const std::string& target, const std::string& relative) const
    {
        std::filesystem::create_symlink(target, at(relative));
    }
    void fifo(const std::string& relative) const
    {
        if (mkfifo(at(relative).c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed: " + std::string(std::strerror(errno)));
    }
    // A UNIX socket's node stays after its descriptor is closed.
    void socket(const std::string& relative) const
    {
        const std::string path = at(relative).string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy below includes the terminating null, so a path as long as sun_path is already
        // refused.
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Saved at once, since close() may overwrite errno before the message is made.
        const int error = errno;
        if (fd >= 0)
            close(fd);
        if (!bound)
            throw std::runtime_error("socket " + path + ": " + std::strerror(error));
    }

private:
    // Must stay before _root, which is initialised from it.
    testing_support::TempDir _dir{"drelm-walk"};
    std::filesystem::path _root{_dir.path()};
};

}  // namespace files_test
