#include "drelm/nimcore/Buffer.h"

#include <cstring>
#include <new>

#include "drelm/nimcore/Exception.h"

namespace nimcore {
namespace {

std::unique_ptr<unsigned char[]> allocate(long size, bool zeroed)
{
    if (size < 0)
        throwParam("buffer size %ld is negative; expected 0 or more bytes", size);
    try {
        return zeroed ? std::make_unique<unsigned char[]>(size) : std::make_unique_for_overwrite<unsigned char[]>(size);
    } catch (const std::bad_alloc&) {
        throwParam("buffer size %ld does not fit in memory", size);
    }
}

}  // namespace

CBuffer::CBuffer(long size, bool zeroed) : _bytes(allocate(size, zeroed)), _size(size) {}

CBuffer::CBuffer(const void* bytes, long size, bool copy) : _bytes(allocate(size, false)), _size(size)
{
    if (!copy)
        throwParam("CBuffer keeps its own copy of the bytes; copy must be true");
    if (size > 0) {
        if (!bytes)
            throwNull("bytes");
        std::memcpy(_bytes.get(), bytes, size);
    }
}

}  // namespace nimcore
