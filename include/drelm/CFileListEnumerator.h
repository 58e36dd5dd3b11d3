#pragma once
// A directory walk that collects every reported URL.

#include <vector>

#include "drelm/nimcore/Export.h"
#include "drelm/CFileEnumerator.h"

namespace drelm {

class DRELM_EXPORT CFileListEnumerator : public CFileEnumerator {
public:
    CFileListEnumerator(const CURLRef& directoryURL, bool recursive);
    ~CFileListEnumerator() override;

    void notify(const CURLRef& url) override;

    // Every URL reported so far, in report order; a second run() appends
    // another set. Not to be read while a run() is under way.
    const std::vector<CURLRef>& fileURLs() const noexcept { return _fileURLs; }

private:
    std::vector<CURLRef> _fileURLs;
};

using CFileListEnumeratorRef = nimcore::CSharedObjectRef<CFileListEnumerator>;

}  // namespace drelm
