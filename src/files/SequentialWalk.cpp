#include "SequentialWalk.h"

#include <limits.h>

#include <string>
#include <vector>

#include "DirectoryStream.h"

namespace drelm::files {
namespace {

struct Subdirectory {
    CURLRef url;
    std::string name;
};

// The subdirectories of one directory on the road from the root down, and
// which of them is being walked (the one before `next`).
struct Level {
    std::vector<Subdirectory> subdirectories;
    size_t next = 0;
    DirectoryId directory;   // whose they are, known when there are some and it was kept open
    size_t relativeSize = 0;  // of its path from the root, in the walk's path

    const Subdirectory& current() const { return subdirectories[next - 1]; }
};

// A loop over an explicit stack of levels, so that any depth fits on the
// caller's stack. A directory is opened from the root in one call where it
// can; else from the directory last read, kept open for that until the next
// one is opened, or from a directory above it reached through "..", if that
// is still the one listed; else by going down from the root again, name by
// name. Besides the stream of the directory being read, only the root's
// descriptor stays open, and that last directory.
class SequentialWalk {
public:
    SequentialWalk(CFileEnumerator& enumerator, const CURLRef& root, bool recursive)
        : _enumerator(enumerator), _root(openRoot(root)), _recursive(recursive)
    {
        _levels.emplace_back();
        // The root's own descriptor stays for opening what lies below it.
        list(duplicateDirectory(_root.get(), root), root);
    }

    void run()
    {
        while (!_levels.empty()) {
            Level& level = _levels.back();
            if (level.next == level.subdirectories.size()) {
                _levels.pop_back();
                continue;
            }
            const size_t depth = _levels.size() - 1;
            const Subdirectory& next = level.subdirectories[level.next++];
            _relative.resize(level.relativeSize);
            if (!_relative.empty())
                _relative += '/';
            _relative += next.name;
            nimcore::UniqueFd fd = openBeneath(_root.get(), _relative);
            if (!fd && !lackedResources(errno))
                fd = openBelow(parentAt(depth, next.url), next.name.c_str());
            if (!fd)
                throwFailure("opendir(%s) failed: %s", next.url, errno);
            _cursor.reset();
            const CURLRef url = next.url;  // the levels may move below
            _levels.emplace_back().relativeSize = _relative.size();
            _cursor = list(std::move(fd), url);
            _cursorDepth = depth + 1;
        }
    }

private:
    // Whether the subdirectories of the directory at _relative can all be opened from the root in one call.
    bool childrenOpenBeneath() const noexcept
    {
        return canOpenBeneath() && _relative.size() + 1 + NAME_MAX < PATH_MAX;
    }

    // Reports the entries of the open directory `fd` and collects its
    // subdirectories in the last level; keeps the directory open below the root.
    nimcore::UniqueFd list(nimcore::UniqueFd fd, const CURLRef& url)
    {
        Level& level = _levels.back();
        std::vector<Subdirectory>& subdirectories = level.subdirectories;
        // The entries share the directory's path through the copy and hold only their names.
        const CURLRef base = url->copyDetached();
        nimcore::UniqueFd kept = listDirectory(
            std::move(fd), url,
            [&](std::string_view name, bool isDirectory) {
                CURLRef entry = base->copyAndAppendString(name, isDirectory);
                _enumerator.notify(entry);
                if (isDirectory && _recursive)
                    subdirectories.push_back({std::move(entry), std::string(name)});
            },
            [&] { return _recursive && _levels.size() > 1 && !childrenOpenBeneath(); });
        if (kept && !subdirectories.empty())
            level.directory = DirectoryId::of(kept.get());
        return kept;
    }

    // The descriptor of the directory at `depth` on the road down to `wanted`: the root,
    // the directory last read or one above it, or the end of a new road down from the root.
    int parentAt(size_t depth, const CURLRef& wanted)
    {
        if (depth == 0)
            return _root.get();
        if (_cursor && _cursorDepth > depth) {
            _cursor = openAbove(std::move(_cursor), _cursorDepth - depth, _levels[depth].directory);
            _cursorDepth = depth;
        }
        if (_cursor && _cursorDepth == depth)
            return _cursor.get();
        nimcore::UniqueFd fd;
        for (size_t d = 0; d < depth; ++d) {
            const Subdirectory& step = _levels[d].current();
            nimcore::UniqueFd below = openBelow(d == 0 ? _root.get() : fd.get(), step.name.c_str());
            if (const int error = errno; !below)
                throwFailure("opendir(%s) failed: %s", lackedResources(error) ? wanted : step.url, error);
            fd = std::move(below);
        }
        _cursor = std::move(fd);
        _cursorDepth = depth;
        return _cursor.get();
    }

    CFileEnumerator& _enumerator;
    nimcore::UniqueFd _root;
    bool _recursive;
    std::vector<Level> _levels;
    nimcore::UniqueFd _cursor;  // the directory at _cursorDepth on the road down, if open
    size_t _cursorDepth = 0;
    std::string _relative;  // the path from the root of the directory last opened
};

}  // namespace

void walkSequentially(CFileEnumerator& enumerator, const CURLRef& root, bool recursive)
{
    SequentialWalk(enumerator, root, recursive).run();
}

}  // namespace drelm::files
