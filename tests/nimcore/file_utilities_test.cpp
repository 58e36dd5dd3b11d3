/*
 * Checks the names generateTemporaryFileName builds from a directory, a prefix and 16 random
 * letters or digits. The first test sets TMPDIR per case through a guard that puts the old value
 * back. The second draws many names in a scratch directory and confirms that they differ and that
 * no file appears.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "drelm/nimcore/FileUtilities.h"

namespace {

using nimcore::FileUtilities;

// Changes the environment of the whole process while it lives, so guards must end in reverse order
// of creation.
class TmpDirVariable {
public:
    explicit TmpDirVariable(const char* value)
    {
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TMPDIR"))
            _old = old;
        if (value)
            ::setenv("TMPDIR", value, 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~TmpDirVariable()
    {
        if (_old)
            ::setenv("TMPDIR", _old->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> _old;
};

TEST(TemporaryFileName, DirectoryAndPrefix)
{
    struct Case {
        const char* tmpdir; // null: unset
        const char* directory;
        const char* prefix;
        std::string expectedStart;
    } cases[] = {
        { "/var/tmp", nullptr, nullptr, "/var/tmp/nimcore-" },
        { "/var/tmp/", nullptr, "job.", "/var/tmp/job." },
        { nullptr, nullptr, nullptr, "/tmp/nimcore-" },
        { "", nullptr, nullptr, "/tmp/nimcore-" },
        { "/var/tmp", "/run", "x", "/run/x" },
    };
    for (const Case& c : cases) {
        TmpDirVariable tmpdir(c.tmpdir);
        const std::string name = FileUtilities::generateTemporaryFileName(c.directory, c.prefix)->str();
        // rfind from position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(name.rfind(c.expectedStart, 0), 0u) << name;
        const std::string random = name.substr(c.expectedStart.size());
        EXPECT_EQ(random.size(), 16u) << name;
        EXPECT_EQ(random.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos)
            << name;
    }
}

TEST(TemporaryFileName, FreshEveryTimeAndNothingCreated)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nimcore-names-test";
    // Leftovers of an interrupted run would make the emptiness check fail.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.insert(FileUtilities::generateTemporaryFileName(dir.c_str(), "n")->str());
    // The set drops duplicates, so 1000 entries mean 1000 different names.
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

} // namespace
