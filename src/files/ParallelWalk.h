#pragma once
// The walk with directories read on threads of its own and reported on the
// caller's thread, in the order of the walk on the caller's thread.

#include "drelm/CFileEnumerator.h"

namespace drelm::files {

void walkInParallel(CFileEnumerator& enumerator, const CURLRef& root, bool recursive, unsigned threads);

}  // namespace drelm::files
