#pragma once
// File-system helpers of the foundation.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/String.h"

namespace nimcore {

class DRELM_EXPORT FileUtilities {
public:
    // A path that names no existing file, in `directory` (null: $TMPDIR, or /tmp
    // when that is unset or empty), whose last component is `prefix` (null:
    // "nimcore-") followed by random characters from getrandom(), so that
    // another user cannot guess it. Nothing is created: open the path with
    // O_CREAT | O_EXCL to claim it. A failure of getrandom() is a CException of
    // type 4 with its errno.
    static CStringRef generateTemporaryFileName(const char* directory, const char* prefix);
};

} // namespace nimcore
