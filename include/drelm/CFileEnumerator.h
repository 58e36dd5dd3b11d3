#pragma once
// Walks a directory given as a file URL and reports every entry to notify(),
// one URL per entry, on the caller's thread. All entries of a directory come
// before anything inside its subdirectories; symbolic links are reported, never
// followed; "." and ".." are left out. The type of each entry comes from the
// listing itself (no status call per entry). Every directory below the root
// is opened without following a symbolic link on the way, so a walk stays
// inside its tree even while the tree changes; depth costs no
// stack and no descriptors: besides the root's, one directory stream is open
// at a time.

#include <optional>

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

    // Opt-in: directories are read on `count` threads of the walk's own (0:
    // one per CPU the calling thread may run on, as its affinity says), at
    // most that many directory streams open besides
    // the root's, a bounded number of entries read ahead. notify() still runs
    // on the caller's thread, in the order of the walk on the caller's thread,
    // and a failure ends the walk where that walk would have ended.
    // std::nullopt (the default) reads on the caller's thread.
    void setReadThreads(std::optional<unsigned> count) noexcept { _readThreads = count; }
    std::optional<unsigned> readThreads() const noexcept { return _readThreads; }

private:
    CURLRef _directoryURL;
    bool _recursive;
    std::optional<unsigned> _readThreads;
};

using CFileEnumeratorRef = nimcore::CSharedObjectRef<CFileEnumerator>;

}  // namespace drelm
