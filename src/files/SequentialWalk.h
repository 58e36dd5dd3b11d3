#pragma once
// The walk on the caller's thread, reading one directory at a time.

#include "drelm/CFileEnumerator.h"

namespace drelm::files {

void walkSequentially(CFileEnumerator& enumerator, const CURLRef& root, bool recursive);

}  // namespace drelm::files
