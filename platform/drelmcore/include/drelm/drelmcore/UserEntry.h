#pragma once
// The effective user's entry in the password database.

#include <optional>
#include <string>

#include "drelm/nimcore/Export.h"

namespace drelm {

struct DRELM_EXPORT UserEntry {
    std::string shell;  // empty when the entry names none
    std::string home;
};

// getpwuid_r(geteuid()); none when the user has no entry or the lookup fails.
DRELM_EXPORT std::optional<UserEntry> effectiveUserEntry();

}  // namespace drelm
