#include "ParallelWalk.h"

#include <limits.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DirectoryStream.h"
#include "drelm/nimcore/Exception.h"

namespace drelm::files {
namespace {

// One directory of the tree, from the time its parent's listing was read
// until the caller has reported everything below it.
struct Node {
    // Set by whoever made the node, before others can see it.
    const Node* parent = nullptr;
    uint32_t depth = 0;
    uint32_t index = 0;  // among the parent's subdirectories
    uint64_t id = 0;
    size_t pathSize = 0;  // of its path from the root
    std::string name;
    CURLRef url;

    // Under the walk's mutex.
    bool started = false;
    unsigned reader = 0;  // who reads it
    bool complete = false;
    bool readerWaits = false;      // for room in the read-ahead
    std::vector<CURLRef> entries;  // read, not yet taken by the caller
    std::exception_ptr error;      // what ended the listing, after its entries
    std::vector<std::unique_ptr<Node>> subdirectories;
};

// Whether `a` is reported before `b`: a directory before what lies below it,
// siblings in the order of their listing.
bool before(const Node* a, const Node* b) noexcept
{
    while (a->depth > b->depth)
        a = a->parent;
    if (a == b)
        return false;
    while (b->depth > a->depth)
        b = b->parent;
    if (a == b)
        return true;
    while (a->parent != b->parent) {
        a = a->parent;
        b = b->parent;
    }
    return a->index < b->index;
}

struct InWalkOrder {
    bool operator()(const Node* a, const Node* b) const noexcept { return before(a, b); }
};

// Thrown inside a reader's listing once the walk is over.
struct Stopped {};

// A reader's last directory, kept open while it has subdirectories that
// cannot be opened from the root in one call: the next directory a reader
// takes is most often the first of them.
struct Cursor {
    nimcore::UniqueFd fd;
    uint64_t id = 0;
    std::string path;  // room for the path from the root of the directory to open
};

using Entries = std::vector<CURLRef>;

class ParallelWalk {
public:
    ParallelWalk(CFileEnumerator& enumerator, const CURLRef& root, bool recursive, size_t readAhead)
        : _enumerator(enumerator), _root(openRoot(root)), _recursive(recursive), _readAhead(readAhead)
    {
        _rootNode.url = root;
        _rootNode.id = _nextId++;
        _unread.insert(&_rootNode);
    }

    ~ParallelWalk()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            _stop.store(true, std::memory_order_relaxed);
        }
        _readers.notify_all();
        _room.notify_all();
        for (std::thread& thread : _threads)
            thread.join();
        // Node by node: a deep tree's chain of owners would take a frame per level.
        std::vector<std::unique_ptr<Node>> left = std::move(_rootNode.subdirectories);
        while (!left.empty()) {
            std::unique_ptr<Node> node = std::move(left.back());
            left.pop_back();
            for (auto& child : node->subdirectories)
                left.push_back(std::move(child));
        }
    }

    void run(unsigned threads)
    {
        _reported.resize(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                _threads.emplace_back([this, i] { work(i); });
            } catch (const std::system_error& e) {
                nimcore::throwParam("can't start read thread %u of %u: %s", i + 1, threads, e.what());
            }
        }

        // The walk's order over the directories: each one, then the subtrees of its subdirectories.
        struct Frame {
            Node* node;
            size_t next;
        };
        std::vector<Frame> road;
        for (Node* node = &_rootNode; node;) {
            report(*node);
            if (!node->subdirectories.empty())
                road.push_back({node, 0});
            node = nullptr;
            while (!road.empty() && !node) {
                Frame& frame = road.back();
                if (frame.next < frame.node->subdirectories.size()) {
                    node = frame.node->subdirectories[frame.next++].get();
                } else {
                    // All read and reported: no reader looks at them again.
                    frame.node->subdirectories.clear();
                    road.pop_back();
                }
            }
        }
    }

private:
    // Reports the entries of `node` as they come, then its failure if it has one.
    void report(Node& node)
    {
        Entries taken;
        std::unique_lock lock(_mutex);
        _head = &node;
        if (!node.started)
            _readers.notify_one();
        if (_paused > 0)
            _room.notify_all();
        for (;;) {
            _caller.wait(lock, [&] { return !node.entries.empty() || node.complete; });
            const bool complete = node.complete;
            if (complete)
                _head = nullptr;  // the node may go once reported
            taken.swap(node.entries);
            _inFlight -= taken.size();
            // Woken when a quarter is free again, not for every chunk taken.
            const bool quarterFree = _inFlight <= _readAhead - _readAhead / 4;
            if (_readersWaitForRoom && quarterFree) {
                _readersWaitForRoom = false;
                _readers.notify_all();
            }
            if (_paused > 0 && (quarterFree || node.readerWaits))
                _room.notify_all();
            lock.unlock();
            for (const CURLRef& url : taken)
                _enumerator.notify(url);
            lock.lock();
            // Freed by the thread that made them: a URL freed on another
            // thread than its maker's takes the allocator's lock of that thread.
            _reported[node.reader].push_back(std::move(taken));
            taken = Entries();
            if (complete) {
                lock.unlock();
                if (node.error)
                    std::rethrow_exception(node.error);
                return;
            }
        }
    }

    // A reader thread: takes the directory the caller waits for, else the
    // first unread one in the walk's order while the read-ahead has room.
    void work(unsigned reader)
    {
        Cursor cursor;
        std::unique_lock lock(_mutex);
        for (;;) {
            Node* node = nullptr;
            ++_idle;
            _readers.wait(lock, [&] { return _stopping || (node = next()) != nullptr; });
            --_idle;
            if (_stopping)
                return;
            node->started = true;
            node->reader = reader;
            _unread.erase(node);
            // Back under the lock at its end, so that this reader takes the
            // next directory before a woken one can: most often the first
            // subdirectory of this one, opened from the cursor.
            read(*node, cursor, lock);
        }
    }

    Node* next()
    {
        if (_head && !_head->started)
            return _head;
        if (_unread.empty())
            return nullptr;
        if (_inFlight >= _readAhead) {
            _readersWaitForRoom = true;
            return nullptr;
        }
        return *_unread.begin();
    }

    // Lists `node`, with `lock` released meanwhile; what fails is kept in the
    // node, for the caller to meet in its turn.
    void read(Node& node, Cursor& cursor, std::unique_lock<std::mutex>& lock) noexcept
    {
        std::vector<Entries> reported = std::exchange(_reported[node.reader], {});
        lock.unlock();
        reported.clear();
        Entries chunk;
        std::vector<std::unique_ptr<Node>> subdirectories;
        std::exception_ptr error;
        try {
            chunk.reserve(kHandOver);
            // The entries share the counter and the path of a copy of this
            // reader's own: on the walk's URL, every reader would count on one counter.
            const CURLRef directory = node.url->copyDetached();
            nimcore::UniqueFd kept = listDirectory(
                open(node, cursor), node.url,
                [&](std::string_view name, bool isDirectory) {
                    if (_stop.load(std::memory_order_relaxed))
                        throw Stopped{};
                    CURLRef url = directory->copyAndAppendString(name, isDirectory);
                    if (isDirectory && _recursive) {
                        auto child = std::make_unique<Node>();
                        child->parent = &node;
                        child->depth = node.depth + 1;
                        child->index = uint32_t(subdirectories.size());
                        child->id = _nextId++;
                        child->pathSize = (node.parent ? node.pathSize + 1 : 0) + name.size();
                        child->name = name;
                        child->url = url;
                        subdirectories.push_back(std::move(child));
                    }
                    chunk.push_back(std::move(url));
                    if (chunk.size() == kHandOver) {
                        {
                            std::unique_lock guard(_mutex);
                            handOver(node, chunk);
                            reported = std::exchange(_reported[node.reader], std::move(reported));
                            waitForRoom(node, guard);
                        }
                        reported.clear();
                    }
                },
                [&] {
                    return !subdirectories.empty() &&
                           !(canOpenBeneath() && node.pathSize + 1 + NAME_MAX < PATH_MAX);
                });
            cursor.fd = std::move(kept);
            cursor.id = node.id;
        } catch (const Stopped&) {
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (_stopping)
            return;
        try {
            handOver(node, chunk);
            if (!error) {
                node.subdirectories = std::move(subdirectories);
                for (const auto& child : node.subdirectories)
                    _unread.insert(child.get());
            }
        } catch (...) {
            // Out of memory: the walk ends here, as it would on the caller's thread.
            error = std::current_exception();
        }
        node.error = error;
        node.complete = true;
        if (&node == _head)
            _caller.notify_one();
        // This reader takes one of them itself.
        if (node.subdirectories.size() > 1)
            _readers.notify_all();
    }

    // Holds a reader that is ahead of the caller while the read-ahead is
    // full, and the reader of the directory the caller reports while that
    // directory alone fills it. All go on while the caller waits for a
    // directory that no free reader is left to take.
    void waitForRoom(Node& node, std::unique_lock<std::mutex>& lock)
    {
        const auto mustWait = [&] {
            if (_stopping)
                return false;
            if (&node == _head)
                return node.entries.size() > _readAhead;
            return _inFlight > _readAhead && !(_head && !_head->started && _idle == 0);
        };
        if (!mustWait())
            return;
        node.readerWaits = true;
        ++_paused;
        _room.wait(lock, [&] { return !mustWait(); });
        --_paused;
        node.readerWaits = false;
    }

    // Under the mutex.
    void handOver(Node& node, Entries& chunk)
    {
        const size_t count = chunk.size();
        if (node.entries.empty())
            node.entries.swap(chunk);
        else
            node.entries.insert(node.entries.end(), std::make_move_iterator(chunk.begin()),
                                std::make_move_iterator(chunk.end()));
        _inFlight += count;
        chunk.clear();
        if (&node == _head)
            _caller.notify_one();
    }

    // Opens `node` from the root in one call if it can; else relative to its
    // parent: the reader's last directory if it is that, else at the end of a
    // road down from the root, name by name.
    nimcore::UniqueFd open(const Node& node, Cursor& cursor) const
    {
        if (!node.parent)
            return duplicateDirectory(_root.get(), node.url);
        if (node.pathSize < PATH_MAX && canOpenBeneath()) {
            cursor.path.resize(node.pathSize);
            for (const Node* step = &node; step->parent; step = step->parent) {
                const size_t end = step->pathSize;
                step->name.copy(cursor.path.data() + end - step->name.size(), step->name.size());
                if (step->parent->parent)
                    cursor.path[end - step->name.size() - 1] = '/';
            }
            if (nimcore::UniqueFd fd = openBeneath(_root.get(), cursor.path)) {
                cursor.fd.reset();
                return fd;
            }
            if (const int error = errno; lackedResources(error))
                throwFailure("opendir(%s) failed: %s", node.url, error);
        }
        if (cursor.fd && cursor.id == node.parent->id) {
            nimcore::UniqueFd fd = openBelow(cursor.fd.get(), node.name.c_str());
            if (!fd)
                throwFailure("opendir(%s) failed: %s", node.url, errno);
            cursor.fd.reset();
            return fd;
        }
        cursor.fd.reset();
        std::vector<const Node*> road;
        for (const Node* step = &node; step->parent; step = step->parent)
            road.push_back(step);
        nimcore::UniqueFd fd;
        for (auto step = road.rbegin(); step != road.rend(); ++step) {
            nimcore::UniqueFd below = openBelow(fd ? fd.get() : _root.get(), (*step)->name.c_str());
            if (const int error = errno; !below)
                throwFailure("opendir(%s) failed: %s", lackedResources(error) ? node.url : (*step)->url, error);
            fd = std::move(below);
        }
        return fd;
    }

    CFileEnumerator& _enumerator;
    const nimcore::UniqueFd _root;
    const bool _recursive;
    const size_t _readAhead;
    std::atomic<uint64_t> _nextId{1};
    Node _rootNode;

    std::mutex _mutex;
    std::condition_variable _readers;  // a directory to begin, or the end
    std::condition_variable _caller;   // entries of the directory it waits for, or its end
    std::condition_variable _room;     // room in the read-ahead for a reader in the middle of a listing
    std::set<Node*, InWalkOrder> _unread;
    std::vector<std::vector<Entries>> _reported;  // per reader: reported entries of what it read
    Node* _head = nullptr;  // the directory the caller reports
    size_t _inFlight = 0;   // entries handed over, not yet taken by the caller
    bool _readersWaitForRoom = false;
    unsigned _idle = 0;    // readers waiting for a directory
    unsigned _paused = 0;  // readers waiting for room in the middle of a listing
    bool _stopping = false;
    std::atomic<bool> _stop{false};  // the same, for a reader in a listing

    std::vector<std::thread> _threads;
};

}  // namespace

void walkInParallel(CFileEnumerator& enumerator, const CURLRef& root, bool recursive, unsigned threads,
                    size_t readAhead)
{
    ParallelWalk(enumerator, root, recursive, readAhead).run(threads);
}

unsigned usableCPUs() noexcept
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(CPU_COUNT(&set), 1));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

}  // namespace drelm::files
