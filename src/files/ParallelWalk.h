#pragma once
// The walk with directories read on threads of its own and reported on the
// caller's thread, in the order of the walk on the caller's thread.

#include <cstddef>

#include "drelm/CFileEnumerator.h"

namespace drelm::files {

// Entries read and not yet reported past which a reader begins no directory
// but the one the caller waits for, and goes on with no other: the bound of
// what is read ahead.
constexpr size_t kReadAhead = size_t(1) << 18;
// Entries a reader hands over at once, so that a big directory is reported
// while it is still being read; the read-ahead is looked at between them.
constexpr size_t kHandOver = 4096;

// The readers of a walk with one per CPU: the CPUs the calling thread may run
// on, since a process held to two CPUs of many gains nothing from more.
unsigned usableCPUs() noexcept;

void walkInParallel(CFileEnumerator& enumerator, const CURLRef& root, bool recursive, unsigned threads,
                    size_t readAhead = kReadAhead);

}  // namespace drelm::files
