#pragma once
// A fixed-size block of bytes owned by a reference-counted object.

#include <cstddef>
#include <memory>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"

namespace nimcore {

class DRELM_EXPORT CBuffer : public CSharedObject {
public:
    // `size` bytes, zero-filled when `zeroed`; a negative or unallocatable size is a CParamException.
    CBuffer(long size, bool zeroed);
    // A copy of `size` bytes at `bytes`. A buffer always owns its bytes, so `copy` must be true.
    CBuffer(const void* bytes, long size, bool copy);
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    const void* getBufferPtr() const noexcept { return _bytes.get(); }
    void* getModifiablePtr() noexcept { return _bytes.get(); }
    long getLength() const noexcept { return _size; }

private:
    std::unique_ptr<unsigned char[]> _bytes;
    long _size;
};

using CBufferRef = CSharedObjectRef<CBuffer>;

}  // namespace nimcore
