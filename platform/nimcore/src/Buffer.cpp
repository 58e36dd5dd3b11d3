#include "nimcore/Buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nimcore/Exception.h"

#if defined(__SANITIZE_ADDRESS__)
#define NIMCORE_BUFFER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMCORE_BUFFER_ASAN 1
#endif
#endif
#ifdef NIMCORE_BUFFER_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace nimcore {
namespace {

// Smaller byte blocks are served well enough by the allocator's own per-thread cache;
// the object is cached whatever its size, since it is made and dropped with its bytes.
constexpr std::size_t kSmallestCached = 256;
constexpr std::size_t kLargestCached = 64 * 1024;
constexpr int kSlots = 8;
constexpr std::size_t kMostCachedBytes = 256 * 1024;

bool cacheable(std::size_t size) noexcept
{
    return size >= kSmallestCached && size <= kLargestCached;
}

// A cached block is freed memory as far as the program is concerned: the
// sanitizer must still report a use of it.
void hide(void* block, std::size_t size) noexcept
{
#ifdef NIMCORE_BUFFER_ASAN
    __asan_poison_memory_region(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void reveal(void* block, std::size_t size) noexcept
{
#ifdef NIMCORE_BUFFER_ASAN
    __asan_unpoison_memory_region(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void discard(void* block, std::size_t size) noexcept
{
    reveal(block, size);
    ::operator delete(block);
}

// Trivially destructible, so that it can still be reached by objects destroyed
// after it has been emptied at thread exit: once closed, blocks bypass it.
class BlockCache {
public:
    // Null when no block of exactly `size` bytes is held.
    void* take(std::size_t size)
    {
        if (_state != State::open) {
            if (_state == State::closed)
                return nullptr;
            open();
        }
        for (int i = _count; i-- > 0;) {
            if (_slots[i].size == size) {
                void* block = _slots[i].block;
                std::copy(_slots + i + 1, _slots + _count, _slots + i);
                --_count;
                _held -= size;
                reveal(block, size);
                return block;
            }
        }
        return nullptr;
    }

    // False when the caller must free the block itself.
    bool keep(void* block, std::size_t size) noexcept
    {
        // Only a thread that makes buffers gets a cache; a thread that only
        // drops them would fill one it never draws from.
        if (_state != State::open || size > kMostCachedBytes)
            return false;
        while (_count == kSlots || _held + size > kMostCachedBytes)
            evictOldest();
        hide(block, size);
        _slots[_count++] = {block, size};
        _held += size;
        return true;
    }

    void close() noexcept
    {
        while (_count > 0)
            evictOldest();
        _state = State::closed;
    }

private:
    enum class State : unsigned char { unused, open, closed };
    struct Slot {
        void* block;
        std::size_t size;
    };

    void open();

    void evictOldest() noexcept
    {
        discard(_slots[0].block, _slots[0].size);
        _held -= _slots[0].size;
        std::copy(_slots + 1, _slots + _count, _slots);
        --_count;
    }

    Slot _slots[kSlots]{};
    int _count = 0;
    std::size_t _held = 0;
    State _state = State::unused;
};

// The default TLS model, so that the library can still be loaded with dlopen.
constinit thread_local BlockCache t_cache;

struct BlockCacheCloser {
    ~BlockCacheCloser() { t_cache.close(); }
};

void BlockCache::open()
{
    // Constructed here, so that it is destroyed (and the blocks freed) at thread exit.
    thread_local BlockCacheCloser closer;
    (void)closer;
    _state = State::open;
}

}  // namespace

CBuffer::Block::Block(long size, bool zeroed) : _bytes(nullptr), _size(size)
{
    if (size < 0)
        throwParam("buffer size %ld is negative; expected 0 or more bytes", size);
    const auto length = static_cast<std::size_t>(size);
    if (cacheable(length))
        _bytes = static_cast<unsigned char*>(t_cache.take(length));
    if (!_bytes) {
        try {
            _bytes = static_cast<unsigned char*>(::operator new(length));
        } catch (const std::bad_alloc&) {
            throwParam("buffer size %ld does not fit in memory", size);
        }
    }
    if (zeroed)
        std::memset(_bytes, 0, length);
}

CBuffer::Block::~Block()
{
    const auto length = static_cast<std::size_t>(_size);
    if (!cacheable(length) || !t_cache.keep(_bytes, length))
        ::operator delete(_bytes);
}

void* CBuffer::operator new(std::size_t size)
{
    if (void* object = t_cache.take(size))
        return object;
    return ::operator new(size);
}

void CBuffer::operator delete(void* object, std::size_t size) noexcept
{
    if (!t_cache.keep(object, size))
        ::operator delete(object);
}

CBuffer::CBuffer(long size, bool zeroed) : _bytes(size, zeroed) {}

CBuffer::CBuffer(const void* bytes, long size, bool copy) : _bytes(size, false)
{
    if (!copy)
        throwParam("CBuffer keeps its own copy of the bytes; copy must be true");
    if (size > 0) {
        if (!bytes)
            CNullPointerException("Error: bytes is null!").Throw();
        std::memcpy(_bytes.get(), bytes, size);
    }
}

}  // namespace nimcore
