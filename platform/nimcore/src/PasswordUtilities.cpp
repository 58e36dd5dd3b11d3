/*
 * Passes password calls to one process-wide backend, which becomes the Secret Service one on first
 * use unless another was set before. The overloads taking string references for the names turn
 * them into views and forward to the view overloads, which fetch the backend under a mutex and
 * call it after that mutex is released.
 */
#include "drelm/nimcore/PasswordUtilities.h"

#include <cstring>
#include <mutex>

namespace nimcore {
namespace {

std::mutex backendMutex;
std::shared_ptr<CPasswordBackend> installedBackend;

// Held by reference so that a backend swapped meanwhile stays alive until the call ends.
std::shared_ptr<CPasswordBackend> currentBackend()
{
    // The lock covers both the test and the creation, so two first callers cannot each install a
    // backend.
    std::lock_guard lock(backendMutex);
    if (!installedBackend)
        installedBackend = PasswordUtilities::makeSecretServiceBackend();
    return installedBackend;
}

// The view borrows the string's bytes, so the caller's reference must outlive every use of it.
std::string_view required(const CStringRef& text, const char* name)
{
    return requireNonNull(text, name)->view();
}

}  // namespace

void wipeBytes(void* data, size_t size) noexcept
{
    // Unlike a plain memset, this is not optimized away when the memory is freed right after.
    explicit_bzero(data, size);
}

void PasswordUtilities::rememberPassword(const CStringRef& service, const CStringRef& account,
                                         const CStringRef& password, bool persistent)
{
    rememberPassword(required(service, "service"), required(account, "account"), password, persistent);
}

CStringRef PasswordUtilities::getPassword(const CStringRef& service, const CStringRef& account, bool persistent)
{
    return getPassword(required(service, "service"), required(account, "account"), persistent);
}

void PasswordUtilities::removePassword(const CStringRef& service, const CStringRef& account, bool persistent)
{
    removePassword(required(service, "service"), required(account, "account"), persistent);
}

void PasswordUtilities::rememberPassword(std::string_view service, std::string_view account,
                                         const CStringRef& password, bool persistent)
{
    currentBackend()->store(service, account, required(password, "password"), persistent);
}

// Items are found in either collection, so the flag does not narrow a read or a removal.
CStringRef PasswordUtilities::getPassword(std::string_view service, std::string_view account, bool)
{
    return currentBackend()->lookup(service, account);
}

void PasswordUtilities::removePassword(std::string_view service, std::string_view account, bool)
{
    currentBackend()->remove(service, account);
}

// Null brings back the Secret Service backend. The result is the previous backend, or null if none
// was set or used yet.
std::shared_ptr<CPasswordBackend> PasswordUtilities::setBackend(std::shared_ptr<CPasswordBackend> backend)
{
    if (!backend)
        backend = makeSecretServiceBackend();
    std::lock_guard lock(backendMutex);
    return std::exchange(installedBackend, std::move(backend));
}

}  // namespace nimcore
