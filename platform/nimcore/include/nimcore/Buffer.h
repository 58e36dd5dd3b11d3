#pragma once
// A fixed-size block of bytes owned by a reference-counted object.

#include <cstddef>

#include "nimcore/SharedObject.h"

namespace nimcore {

class CBuffer : public CSharedObject {
public:
    // `size` bytes, zero-filled when `zeroed`; a negative or unallocatable size is a CParamException.
    CBuffer(long size, bool zeroed);
    // A copy of `size` bytes at `bytes`. A buffer always owns its bytes, so `copy` must be true.
    CBuffer(const void* bytes, long size, bool copy);
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    const void* getBufferPtr() const noexcept { return _bytes.get(); }
    void* getModifiablePtr() noexcept { return _bytes.get(); }
    long getLength() const noexcept { return _bytes.size(); }

    // Readers make and drop one buffer per line: the object, like its bytes,
    // comes from a small per-thread cache of freed blocks.
    static void* operator new(std::size_t size);
    static void operator delete(void* object, std::size_t size) noexcept;

private:
    class Block {
    public:
        Block(long size, bool zeroed);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        unsigned char* get() const noexcept { return _bytes; }
        long size() const noexcept { return _size; }

    private:
        unsigned char* _bytes;
        long _size;
    };

    Block _bytes;
};

using CBufferRef = CSharedObjectRef<CBuffer>;

}  // namespace nimcore
