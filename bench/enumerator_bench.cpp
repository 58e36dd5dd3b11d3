// Walking a generated tree of 1,001,000 entries (1,000 directories of 1,000
// files; once flat, once with the directories in chains 10 deep), warm, in one
// run: the directory enumerators against a plain readdir loop that builds every
// full path, against find, and the memory of the collected URLs against a
// std::vector<std::string> of the same paths (each measured in a fresh process).
// Times are processor time (user + system, find's own as a child), so that a
// loaded machine disturbs the ratios less than it would wall-clock times.
//
//   enumerator_bench            generates the trees under $TMPDIR or /tmp, removes them after
//   enumerator_bench --scale N  N directories of N files instead (for a quick look)

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "RatioReporter.h"
#include "drelm/CFileListEnumerator.h"
#include "drelm/nimcore/URL.h"

extern char** environ;

namespace {

// Processor time of this process and of its waited-for children.
double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void makeFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("creat(" + path + ")");
    close(fd);
}

void makeDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0)
        fail("mkdir(" + path + ")");
}

// `directories` directories of `files` files each; `depth` directories per chain below the root.
void makeTree(const std::string& root, int directories, int files, int depth)
{
    makeDirectory(root);
    for (int chain = 0; chain < directories / depth; ++chain) {
        std::string directory = root + "/chain" + std::to_string(chain);
        for (int level = 0; level < depth; ++level) {
            if (level > 0)
                directory += "/level" + std::to_string(level);
            makeDirectory(directory);
            for (int f = 0; f < files; ++f)
                makeFile(directory + "/file-" + std::to_string(f) + ".dat");
        }
    }
}

// The limit: a readdir loop using the listing's type, building each full path and dropping it.
long plainWalk(const std::string& directory, const std::function<void(std::string&&)>& keep)
{
    DIR* stream = opendir(directory.c_str());
    if (!stream)
        fail("opendir(" + directory + ")");
    long entries = 0;
    std::vector<std::string> subdirectories;
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = directory + "/" + entry->d_name;
        ++entries;
        if (entry->d_type == DT_DIR)
            subdirectories.push_back(path);
        keep(std::move(path));
    }
    closedir(stream);
    for (const auto& subdirectory : subdirectories)
        entries += plainWalk(subdirectory, keep);
    return entries;
}

class CCountingEnumerator : public drelm::CFileEnumerator {
public:
    using CFileEnumerator::CFileEnumerator;
    void notify(const nimcore::CURLRef&) override { ++entries; }
    long entries = 0;
};

nimcore::CURLRef urlOf(const std::string& directory)
{
    return nimcore::CURLRef(new nimcore::CURL(nimcore::CSTR(directory.c_str()), true));
}

int runProgram(std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        errno = error;
        fail("posix_spawnp(" + words[0] + ")");
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Best of five, after one run that warms the cache.
double bestSeconds(const std::function<long()>& walk, long expected, const char* name)
{
    double best = 1e9;
    for (int run = 0; run < 6; ++run) {
        const double start = cpuSeconds();
        const long entries = walk();
        const double seconds = cpuSeconds() - start;
        if (entries != expected)
            throw std::runtime_error(std::string(name) + " saw " + std::to_string(entries) + " entries, expected " +
                                     std::to_string(expected));
        if (run > 0)
            best = std::min(best, seconds);
    }
    std::printf("  %-44s %8.1f ms\n", name, best * 1e3);
    return best;
}

// The heap bytes that the collected paths hold, measured in this (fresh) process.
int measureMemory(std::string_view what, const std::string& root)
{
    const size_t before = mallinfo2().uordblks;
    long entries = 0;
    size_t after = 0;
    if (what == "strings") {
        std::vector<std::string> paths;
        entries = plainWalk(root, [&](std::string&& path) { paths.push_back(std::move(path)); });
        after = mallinfo2().uordblks;
    } else {
        nimcore::CSharedObjectRef<drelm::CFileListEnumerator> list(new drelm::CFileListEnumerator(urlOf(root), true));
        list->run();
        entries = long(list->fileURLs().size());
        after = mallinfo2().uordblks;
    }
    std::printf("%zu %ld\n", after - before, entries);
    return 0;
}

// Runs this program again to measure one side's memory in a process of its own.
double heapBytes(const char* what, const std::string& root, long& entries)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string self = "/proc/self/exe", flag = "--memory", side = what, dir = root;
    char* argv[] = {self.data(), flag.data(), side.data(), dir.data(), nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (error != 0) {
        close(fds[0]);
        errno = error;
        fail("posix_spawn(self)");
    }
    char buffer[128] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    size_t bytes = 0;
    if (n <= 0 || std::sscanf(buffer, "%zu %ld", &bytes, &entries) != 2)
        throw std::runtime_error(std::string("memory run of ") + what + " gave no figure");
    return double(bytes);
}

void compare(const char* shape, const std::string& root, long expected)
{
    std::printf("%s tree, %ld entries:\n", shape, expected);
    const double plain = bestSeconds([&] { return plainWalk(root, [](std::string&&) {}); }, expected,
                                     "readdir loop building each path");
    const double findPrintf = bestSeconds(
        [&] {
            if (runProgram({"find", root, "-printf", ""}) != 0)
                throw std::runtime_error("find failed on " + root);
            return expected;
        },
        expected, "find DIR -printf ''");
    const double count = bestSeconds(
        [&] {
            nimcore::CSharedObjectRef<CCountingEnumerator> e(new CCountingEnumerator(urlOf(root), true));
            e->run();
            return e->entries;
        },
        expected, "CFileEnumerator, notify counts");
    const double list = bestSeconds(
        [&] {
            nimcore::CSharedObjectRef<drelm::CFileListEnumerator> e(new drelm::CFileListEnumerator(urlOf(root), true));
            e->run();
            return long(e->fileURLs().size());
        },
        expected, "CFileListEnumerator, collecting");
    long stringEntries = 0, urlEntries = 0;
    const double stringBytes = heapBytes("strings", root, stringEntries);
    const double urlBytes = heapBytes("urls", root, urlEntries);
    if (stringEntries != expected || urlEntries != expected)
        throw std::runtime_error("a memory run saw the wrong number of entries");
    std::printf("  heap: std::vector<std::string> %.0f B/entry, CFileListEnumerator %.0f B/entry\n",
                stringBytes / double(expected), urlBytes / double(expected));
    const std::string s = shape;
    bench_support::printGoal((s + " CFileEnumerator count / readdir loop").c_str(), count / plain, "<= 1.30");
    bench_support::printGoal((s + " CFileEnumerator count / find -printf ''").c_str(), count / findPrintf, "< 1.00");
    bench_support::printGoal((s + " CFileListEnumerator / readdir loop").c_str(), list / plain, "<= 1.70");
    bench_support::printGoal((s + " CFileListEnumerator heap / std::vector<std::string>").c_str(),
                             urlBytes / stringBytes, "<= 2.50");
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::string_view(argv[1]) == "--memory")
            return measureMemory(argv[2], argv[3]);
        int scale = 1000;
        if (argc == 3 && std::string_view(argv[1]) == "--scale")
            scale = std::max(10, std::atoi(argv[2]));
        else if (argc != 1) {
            std::fprintf(stderr, "usage: enumerator_bench [--scale N]\n");
            return 2;
        }
        std::string base = (std::filesystem::temp_directory_path() / "drelm-enumerator-bench-XXXXXX").string();
        if (!mkdtemp(base.data()))
            fail("mkdtemp(" + base + ")");
        const long expected = long(scale) * scale + scale;
        int status = 0;
        try {
            std::printf("generating two trees of %ld entries under %s ...\n", expected, base.c_str());
            std::fflush(stdout);
            makeTree(base + "/flat", scale, scale, 1);
            makeTree(base + "/deep", scale, scale, 10);
            compare("flat", base + "/flat", expected);
            compare("deep", base + "/deep", expected);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "enumerator_bench: %s\n", e.what());
            status = 1;
        }
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        return status != 0 ? status : bench_support::exitStatus();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "enumerator_bench: %s\n", e.what());
        return 1;
    }
}
