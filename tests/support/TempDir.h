/*
 * Gives a test a directory of its own for files and sockets, which lasts as long as the object.
 */
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// A new directory under the temporary directory, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "drelm-test")
    {
        // mkdtemp() writes the name it chose over the six X's, so after success the pattern itself
        // is the path, such as /tmp/drelm-test-a1B2c3.
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp(" + pattern + ") failed: " + std::strerror(errno));
        _path = pattern;
    }
    // A copy would remove the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        // With an error_code a failed removal doesn't throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }

    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }
    std::vector<std::string> entries() const
    {
        // Bare names of the direct entries, in no particular order; sort them before comparing
        // with a list.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(_path))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::string _path;
};

}  // namespace testing_support
