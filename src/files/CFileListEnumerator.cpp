/*
 * Collects the URLs passed to notify() in arrival order; a second run appends to the first's.
 */
#include "drelm/CFileListEnumerator.h"

namespace drelm {

CFileListEnumerator::CFileListEnumerator(const CURLRef& directoryURL, bool recursive)
    : CFileEnumerator(directoryURL, recursive)
{
}

CFileListEnumerator::~CFileListEnumerator() = default;

void CFileListEnumerator::notify(const CURLRef& url)
{
    _fileURLs.push_back(url);
}

}  // namespace drelm
