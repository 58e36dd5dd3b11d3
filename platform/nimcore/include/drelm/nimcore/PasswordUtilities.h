#pragma once
// The password store: items named by a service code and an account name, kept
// by a backend. The Secret Service (the user's keyring, encrypted at rest) is
// the default; an in-process memory backend is there for callers who pick it
// (tests, short-lived tools). There is no silent fallback from one to the
// other: a store that cannot be reached is an exception, never a password that
// quietly vanishes at exit. No password is ever logged.

#include <memory>
#include <string_view>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/String.h"

namespace nimcore {

// Where the items live. Implementations are thread-safe; texts are UTF-8.
class DRELM_EXPORT CPasswordBackend {
public:
    virtual ~CPasswordBackend() = default;
    // Stores `password`, replacing an item with the same service and account.
    virtual void store(std::string_view service, std::string_view account, std::string_view password,
                       bool persistent)
        = 0;
    // The password, or null when there is no such item.
    virtual CStringRef lookup(std::string_view service, std::string_view account) = 0;
    // Removing a missing item is no failure.
    virtual void remove(std::string_view service, std::string_view account) = 0;
};

class DRELM_EXPORT PasswordUtilities {
public:
    PasswordUtilities() = delete;

    // `persistent` true keeps the item across sessions (the Secret Service's
    // default collection); false keeps it in memory until the Secret Service
    // stops (its session collection). Reads and removals find an item in either. A null
    // service, account or password is a CNullPointerException.
    static void rememberPassword(const CStringRef& service, const CStringRef& account, const CStringRef& password,
                                 bool persistent);
    // Null when no item is stored under the service and account.
    static CStringRef getPassword(const CStringRef& service, const CStringRef& account, bool persistent);
    static void removePassword(const CStringRef& service, const CStringRef& account, bool persistent);
    // The same for callers that hold the texts without string objects.
    static void rememberPassword(std::string_view service, std::string_view account, const CStringRef& password,
                                 bool persistent);
    static CStringRef getPassword(std::string_view service, std::string_view account, bool persistent);
    static void removePassword(std::string_view service, std::string_view account, bool persistent);

    // Installs the backend of the whole process (null restores the Secret
    // Service) and returns the previous one. Calls already running finish on it.
    static std::shared_ptr<CPasswordBackend> setBackend(std::shared_ptr<CPasswordBackend> backend);
    static std::shared_ptr<CPasswordBackend> makeSecretServiceBackend();
    // An empty store of this process alone. A read hands out the stored string
    // itself; the store wipes a password when it lets go of it, unless a caller
    // still holds it.
    static std::shared_ptr<CPasswordBackend> makeMemoryBackend();
};

// Overwrites `size` bytes in a way the compiler may not drop.
DRELM_EXPORT void wipeBytes(void* data, size_t size) noexcept;

}  // namespace nimcore
