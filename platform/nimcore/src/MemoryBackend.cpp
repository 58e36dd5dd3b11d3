// Items in a map of this process, for tests and tools that keep nothing.

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "drelm/nimcore/PasswordUtilities.h"

namespace nimcore {
namespace {

// A stored password is handed out as another reference to the same immutable
// string, so a read allocates nothing. The store wipes it when it lets go, unless a
// caller still holds it; no new reference can appear meanwhile, since reads take the
// same lock.
void release(CStringRef& password) noexcept
{
    if (password && password->isSolelyReferenced())
        wipeBytes(const_cast<char*>(password->getCharPtr()), password->getLength());
    password = nullptr;
}

class MemoryBackend final : public CPasswordBackend {
public:
    ~MemoryBackend() override
    {
        for (auto& item : _items)
            release(item.second);
    }

    void store(std::string_view service, std::string_view account, std::string_view password, bool) override
    {
        CStringRef copy(new CString(password));
        std::lock_guard lock(_mutex);
        auto [it, added] = _items.try_emplace(Key(service, account));
        release(it->second);
        it->second = std::move(copy);
    }

    CStringRef lookup(std::string_view service, std::string_view account) override
    {
        std::lock_guard lock(_mutex);
        const auto it = _items.find(View(service, account));
        return it == _items.end() ? CStringRef() : it->second;
    }

    void remove(std::string_view service, std::string_view account) override
    {
        std::lock_guard lock(_mutex);
        const auto it = _items.find(View(service, account));
        if (it != _items.end()) {
            release(it->second);
            _items.erase(it);
        }
    }

private:
    using Key = std::pair<std::string, std::string>;
    using View = std::pair<std::string_view, std::string_view>;
    // Looked up by views, so that a read makes no copy of the names.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const View& key) const noexcept
        {
            const size_t h = std::hash<std::string_view>()(key.first);
            return h ^ (std::hash<std::string_view>()(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
        }
        size_t operator()(const Key& key) const noexcept { return (*this)(View(key.first, key.second)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        static View view(const Key& key) noexcept { return View(key.first, key.second); }
        static View view(const View& key) noexcept { return key; }
        bool operator()(const auto& a, const auto& b) const noexcept { return view(a) == view(b); }
    };

    std::mutex _mutex;
    std::unordered_map<Key, CStringRef, KeyHash, KeyEqual> _items;
};

}  // namespace

std::shared_ptr<CPasswordBackend> PasswordUtilities::makeMemoryBackend()
{
    return std::make_shared<MemoryBackend>();
}

}  // namespace nimcore
