#pragma once
// Walks a directory given as a file URL and reports every entry to notify(),
// one URL per entry, on the caller's thread. All entries of a directory come
// before anything inside its subdirectories; symbolic links are reported, never
// followed; "." and ".." are left out. The type of each entry comes from the
// listing itself (no status call per entry), and one directory stream is open
// at a time, whatever the depth.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"
#include "drelm/nimcore/URL.h"

namespace drelm {

class DRELM_EXPORT CFileEnumerator : public nimcore::CSharedObject {
public:
    // CNullPointerException for a null URL.
    CFileEnumerator(const CURLRef& directoryURL, bool recursive);
    ~CFileEnumerator() override;

    // Walks the directory; a failure anywhere (CParamException naming the call
    // and the path, or an exception from notify()) ends the whole walk.
    void run();
    // Reports the entries of `directory`, then walks its subdirectories if recursive.
    void readDirectory(const CURLRef& directory);

    // Called once per entry; a directory's URL ends in "/".
    virtual void notify(const CURLRef& url) = 0;

private:
    CURLRef _directoryURL;
    bool _recursive;
};

using CFileEnumeratorRef = nimcore::CSharedObjectRef<CFileEnumerator>;

}  // namespace drelm
