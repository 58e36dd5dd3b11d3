// Walking a generated tree of 1,001,000 entries (1,000 directories of 1,000
// files; once flat, once with the directories in chains 10 deep), warm, in one
// run. Sides:
//   - the limit: a readdir loop using the listing's type, each full path built
//     in one reused buffer, no call through a function object per entry; and
//     the same loop keeping a copy of each path in a std::vector<std::string>;
//   - find DIR -printf '';
//   - CFileEnumerator counting and CFileListEnumerator collecting, reading on
//     the caller's thread and on a reader per usable CPU;
//   - a plain readdir walk on a thread per usable CPU, sharing a queue of directories.
// The sides run interleaved, round after round; each figure is the best
// wall-clock time of its rounds. Memory is peak RSS (VmHWM, less the RSS
// before the walk) of a fresh process per side, the sides again interleaved,
// the least of three runs each.
//
//   enumerator_bench            generates the trees under $TMPDIR or /tmp, removes them after
//   enumerator_bench --scale N  N directories of N files instead (for a quick look)

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "drelm/CFileListEnumerator.h"
#include "drelm/nimcore/URL.h"

extern char** environ;

namespace {

constexpr int kRounds = 5;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// As many as the walk's readers per CPU: the CPUs this process may run on.
unsigned usableCPUs()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? unsigned(CPU_COUNT(&allowed)) : 1;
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

// `directories` directories of `files` files each; `depth` directories per
// chain below the root. The chains are made on a few threads, with progress
// on the terminal.
void makeTree(const std::string& root, int directories, int files, int depth)
{
    makeDirectory(root);
    const int chains = directories / depth;
    std::atomic<int> nextChain{0}, doneChains{0};
    std::mutex failureMutex;
    std::string failure;
    std::atomic<bool> failed{false};  // read by the progress loop, which holds no lock
    auto makeChains = [&] {
        try {
            for (int chain; (chain = nextChain++) < chains;) {
                std::string directory = root + "/chain" + std::to_string(chain);
                for (int level = 0; level < depth; ++level) {
                    if (level > 0)
                        directory += "/level" + std::to_string(level);
                    makeDirectory(directory);
                    for (int f = 0; f < files; ++f)
                        makeFile(directory + "/file-" + std::to_string(f) + ".dat");
                }
                ++doneChains;
            }
        } catch (const std::exception& e) {
            std::lock_guard lock(failureMutex);
            failure = e.what();
            failed = true;
            nextChain = chains;
        }
    };
    std::vector<std::thread> makers;
    for (unsigned i = 0; i < std::min(4u, usableCPUs()); ++i)
        makers.emplace_back(makeChains);
    for (int shown = -1; doneChains < chains && !failed;) {
        const int percent = doneChains * 100 / chains;
        if (percent / 10 != shown / 10) {
            std::printf("  %s: %d%%\n", root.c_str(), percent);
            std::fflush(stdout);
            shown = percent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (std::thread& maker : makers)
        maker.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

// One readdir loop of the limit: `onEntry(isDirectory)` for each entry but
// "." and "..", its path built behind the directory's in `path` and cut off
// again after. False when the directory does not open.
template <class OnEntry>
bool listEntries(std::string& path, OnEntry&& onEntry)
{
    DIR* stream = opendir(path.c_str());
    if (!stream)
        return false;
    const size_t length = path.size();
    while (const dirent* entry = readdir(stream)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        path += '/';
        path += name;
        onEntry(entry->d_type == DT_DIR);
        path.resize(length);
    }
    closedir(stream);
    return true;
}

// The limit. `path` holds the directory; each entry's path is built behind it
// and handed to `keep`, then cut off again.
template <class Keep>
long plainWalk(std::string& path, Keep& keep)
{
    const size_t length = path.size();
    long entries = 0;
    std::vector<std::string> subdirectories;
    const bool listed = listEntries(path, [&](bool isDirectory) {
        ++entries;
        keep(path);
        if (isDirectory)
            subdirectories.emplace_back(path, length + 1);
    });
    if (!listed)
        fail("opendir(" + path + ")");
    for (const std::string& subdirectory : subdirectories) {
        path += '/';
        path += subdirectory;
        entries += plainWalk(path, keep);
        path.resize(length);
    }
    return entries;
}

long plainCount(const std::string& root)
{
    std::string path = root;
    path.reserve(4096);
    auto drop = [](const std::string&) {};
    return plainWalk(path, drop);
}

long plainCollect(const std::string& root)
{
    std::string path = root;
    path.reserve(4096);
    std::vector<std::string> paths;
    auto keep = [&](const std::string& p) { paths.push_back(p); };
    return plainWalk(path, keep);
}

// What a competent user would write for every core: threads sharing a queue
// of directories, each listing one at a time, building paths in a buffer of its own.
long threadedCount(const std::string& root, unsigned threads)
{
    std::mutex mutex;
    std::condition_variable more;
    std::vector<std::string> queue{root};
    unsigned busy = 0;
    std::atomic<long> entries{0};
    auto work = [&] {
        std::string path;
        path.reserve(4096);
        std::vector<std::string> found;
        long counted = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            more.wait(lock, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty())
                break;
            path = std::move(queue.back());
            queue.pop_back();
            ++busy;
            lock.unlock();
            listEntries(path, [&](bool isDirectory) {
                ++counted;
                if (isDirectory)
                    found.push_back(path);
            });
            lock.lock();
            --busy;
            for (std::string& directory : found)
                queue.push_back(std::move(directory));
            found.clear();
            more.notify_all();
        }
        entries += counted;
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back(work);
    for (std::thread& thread : pool)
        thread.join();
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

long enumeratorCount(const std::string& root, std::optional<unsigned> readThreads)
{
    nimcore::CSharedObjectRef<CCountingEnumerator> e(new CCountingEnumerator(urlOf(root), true));
    e->setReadThreads(readThreads);
    e->run();
    return e->entries;
}

long enumeratorCollect(const std::string& root, std::optional<unsigned> readThreads)
{
    nimcore::CSharedObjectRef<drelm::CFileListEnumerator> e(new drelm::CFileListEnumerator(urlOf(root), true));
    e->setReadThreads(readThreads);
    e->run();
    return long(e->fileURLs().size());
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

struct Side {
    const char* name;
    std::function<long()> walk;
    double best = std::numeric_limits<double>::max();
};

// One warm-up round, then kRounds rounds of every side in turn; each keeps its best time.
void runInterleaved(std::vector<Side>& sides, long expected)
{
    for (int round = 0; round <= kRounds; ++round)
        for (Side& side : sides) {
            const auto start = std::chrono::steady_clock::now();
            const long entries = side.walk();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (entries != expected)
                throw std::runtime_error(std::string(side.name) + " saw " + std::to_string(entries) +
                                         " entries, expected " + std::to_string(expected));
            if (round > 0)
                side.best = std::min(side.best, seconds);
        }
    for (const Side& side : sides)
        std::printf("  %-52s %8.1f ms\n", side.name, side.best * 1e3);
}

// A "/proc/self/status" figure in bytes.
size_t statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return size_t(std::strtoull(line.c_str() + length + 1, nullptr, 10)) * 1024;
    return 0;
}

// In a fresh process: the growth of peak RSS over the walk that keeps every path.
int measureMemory(std::string_view what, const std::string& root)
{
    const size_t before = statusBytes("VmRSS");
    long entries = 0;
    std::vector<std::string> paths;
    if (what == "strings") {
        std::string path = root;
        path.reserve(4096);
        auto keep = [&](const std::string& p) { paths.push_back(p); };
        entries = plainWalk(path, keep);
    } else if (what == "urls") {
        entries = enumeratorCollect(root, std::nullopt);
    } else if (what == "parallel-urls") {
        entries = enumeratorCollect(root, 0u);
    } else {
        return 2;
    }
    std::printf("%zu %ld\n", statusBytes("VmHWM") - before, entries);
    return 0;
}

// Runs this program again to measure one side's memory in a process of its own.
double peakBytes(const char* what, const std::string& root, long expected)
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
    long entries = 0;
    if (n <= 0 || std::sscanf(buffer, "%zu %ld", &bytes, &entries) != 2)
        throw std::runtime_error(std::string("memory run of ") + what + " gave no figure");
    if (entries != expected)
        throw std::runtime_error(std::string("memory run of ") + what + " saw the wrong number of entries");
    return double(bytes);
}

void compare(const char* shape, const std::string& root, long expected)
{
    const unsigned cpus = usableCPUs();
    std::printf("%s tree, %ld entries:\n", shape, expected);
    const std::string threadedName = "readdir on " + std::to_string(cpus) + " threads, shared queue";
    std::vector<Side> sides{
        {"readdir loop, one reused path buffer", [&] { return plainCount(root); }},
        {"readdir loop keeping each path in a vector<string>", [&] { return plainCollect(root); }},
        {"find DIR -printf ''",
         [&] {
             if (runProgram({"find", root, "-printf", ""}) != 0)
                 throw std::runtime_error("find failed on " + root);
             return expected;
         }},
        {"CFileEnumerator, notify counts", [&] { return enumeratorCount(root, std::nullopt); }},
        {"CFileListEnumerator, collecting", [&] { return enumeratorCollect(root, std::nullopt); }},
        {"CFileEnumerator, reader per CPU, notify counts", [&] { return enumeratorCount(root, 0u); }},
        {"CFileListEnumerator, reader per CPU, collecting", [&] { return enumeratorCollect(root, 0u); }},
        {threadedName.c_str(), [&] { return threadedCount(root, cpus); }},
    };
    runInterleaved(sides, expected);
    const double plain = sides[0].best, plainKeeping = sides[1].best, find = sides[2].best, count = sides[3].best,
                 list = sides[4].best, parallelCount = sides[5].best, parallelList = sides[6].best,
                 threaded = sides[7].best;

    const char* memorySides[] = {"strings", "urls", "parallel-urls"};
    double memory[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
    for (int run = 0; run < 3; ++run)
        for (int side = 0; side < 3; ++side)
            memory[side] = std::min(memory[side], peakBytes(memorySides[side], root, expected));
    std::printf("  peak RSS: std::vector<std::string> %.0f B/entry, CFileListEnumerator %.0f B/entry, "
                "reader per CPU %.0f B/entry\n",
                memory[0] / double(expected), memory[1] / double(expected), memory[2] / double(expected));

    const std::string s = shape;
    auto goal = [&](const std::string& label, double value, const char* target) {
        bench_support::printGoal((s + " " + label).c_str(), value, target);
    };
    goal("CFileEnumerator count / readdir loop", count / plain, "<= 1.20");
    goal("CFileEnumerator count / find -printf ''", count / find, "< 1.00");
    goal("CFileListEnumerator / readdir loop", list / plain, "<= 1.40");
    goal("CFileListEnumerator / readdir loop keeping each path", list / plainKeeping, "report only");
    goal("CFileListEnumerator peak RSS / std::vector<std::string>", memory[1] / memory[0], "<= 1.30");
    goal("reader per CPU count / readdir loop", parallelCount / plain, "<= 0.25");
    goal("reader per CPU collecting / readdir loop", parallelList / plain, "<= 0.35");
    goal("reader per CPU collecting peak RSS / CFileListEnumerator", memory[2] / memory[1], "<= 1.20");
    goal("reader per CPU count / readdir on a thread per CPU", parallelCount / threaded, "report only");
    goal("readdir on a thread per CPU / readdir loop", threaded / plain, "report only");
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
            double load[3] = {};
            getloadavg(load, 3);
            std::printf("%u usable CPUs, load average %.1f; the parallel goals are for a machine of 15\n",
                        usableCPUs(), load[0]);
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
