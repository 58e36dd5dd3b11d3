#pragma once
// What the walk tests share: the ways a walk can read (on the caller's thread,
// or on threads of its own), and what it reported as paths relative to the root.

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drelm/CFileListEnumerator.h"
#include "drelm/nimcore/URL.h"

namespace files_test {

using drelm::CURL;
using drelm::CURLRef;

struct WalkMode {
    const char* name;
    std::optional<unsigned> readThreads;
};

inline const WalkMode kCallersThread[] = {{"CallersThread", std::nullopt}};
inline const WalkMode kReaderThreads[] = {
    {"OneReader", 1u},
    {"ThreeReaders", 3u},
    {"ReaderPerCPU", 0u},
};

// A walk test in every way of reading; those with threads of their own are
// named Concurrent, so that the thread sanitizer's run takes them.
#define INSTANTIATE_WALK_TESTS(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Walks, Suite, ::testing::ValuesIn(files_test::kCallersThread),                    \
                             files_test::walkModeName);                                                        \
    INSTANTIATE_TEST_SUITE_P(ConcurrentWalks, Suite, ::testing::ValuesIn(files_test::kReaderThreads),          \
                             files_test::walkModeName)

// Names the mode in a failing test's output instead of its bytes.
inline void PrintTo(const WalkMode& mode, std::ostream* out)
{
    *out << mode.name;
}

inline std::string walkModeName(const testing::TestParamInfo<WalkMode>& info)
{
    return info.param.name;
}

inline CURLRef directoryURL(const std::filesystem::path& path)
{
    return CURLRef(new CURL(nimcore::CSTR(path.c_str()), true));
}

struct ListedEntry {
    std::string name;
    bool isDirectory;
};

// A directory's entries as the stream yields them, without "." and "..".
inline std::vector<ListedEntry> listingOf(const std::filesystem::path& directory)
{
    std::vector<ListedEntry> entries;
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        return entries;
    while (const dirent* entry = readdir(stream))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            entries.push_back({entry->d_name, entry->d_type == DT_DIR});
    closedir(stream);
    return entries;
}

inline std::vector<std::string> listing(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const ListedEntry& entry : listingOf(directory))
        names.push_back(entry.name);
    return names;
}

// The order a walk must report, from the listings: every entry of a
// directory, then the whole subtree of each subdirectory in turn. Directories end in "/".
inline void appendWalkOrder(const std::filesystem::path& root, const std::string& relative,
                            std::vector<std::string>& order)
{
    std::vector<std::string> subdirectories;
    for (const ListedEntry& entry : listingOf(root / relative)) {
        const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
        order.push_back(entry.isDirectory ? path + "/" : path);
        if (entry.isDirectory)
            subdirectories.push_back(path);
    }
    for (const std::string& subdirectory : subdirectories)
        appendWalkOrder(root, subdirectory, order);
}

inline std::vector<std::string> walkOrder(const std::filesystem::path& root)
{
    std::vector<std::string> order;
    appendWalkOrder(root, "", order);
    return order;
}

// Each URL's path relative to `root`, with a "/" behind the directories' ones.
inline std::vector<std::string> relativePaths(const std::vector<CURLRef>& urls, const std::filesystem::path& root)
{
    std::vector<std::string> paths;
    const std::string prefix = root.string() + "/";
    for (const CURLRef& url : urls) {
        std::string path = url->getFileSystemPath(0)->str();
        EXPECT_TRUE(path.starts_with(prefix)) << path;
        path.erase(0, prefix.size());
        if (url->getString(false)->endsWith("/"))
            path += "/";
        paths.push_back(path);
    }
    return paths;
}

// Calls a test's function for every reported URL.
class CCallbackEnumerator : public drelm::CFileEnumerator {
public:
    CCallbackEnumerator(const CURLRef& url, bool recursive, std::function<void(const CURLRef&)> onEntry)
        : CFileEnumerator(url, recursive)
        , _onEntry(std::move(onEntry))
    {
    }
    void notify(const CURLRef& url) override { _onEntry(url); }

private:
    std::function<void(const CURLRef&)> _onEntry;
};

}  // namespace files_test
