/*
 * Stores, reads and removes passwords for three kinds of account, each kind kept apart by its own
 * service string. The public methods choose the service; set(), get() and remove() build one
 * account string from name and host through AccountName and pass both to PasswordUtilities.
 * Reading and removing rebuild the same pair that storing used, so a change to a service string or
 * to the account format cuts off passwords already stored.
 */
#include "drelm/CPasswordUtils.h"

#include <cstring>
#include <string>
#include <string_view>

#include "drelm/nimcore/PasswordUtilities.h"

using nimcore::CString;
using nimcore::CStringRef;
using nimcore::PasswordUtilities;

namespace drelm {
namespace {

constexpr std::string_view kAdminService = "CLad";
constexpr std::string_view kUserService = "CLus";
constexpr std::string_view kServiceControllerService = "DRsc";

// "%@.%@" of the name and the host, or the host alone when the name is null or
// empty. Made on every call, on the stack when short, since a password read
// spends more on allocations than on anything else.
class AccountName {
public:
    AccountName(const CStringRef& name, const CStringRef& host)
    {
        if (!host)
            nimcore::throwNull("host");
        // Counts the name and its dot together: "ann" and "db1" give prefix 4 and size 7, so the
        // dot lands at index 3 and the host starts at index 4. Without a name, prefix is 0 and the
        // host starts the buffer.
        const size_t prefix = name && name->getLength() > 0 ? name->getLength() + 1 : 0;
        const size_t size = prefix + host->getLength();
        char* out = _small;
        // 240 bytes still fit the stack buffer, 241 go to _large; no terminator is written, since
        // the view carries the length.
        if (size > sizeof _small) {
            _large.resize(size);
            out = _large.data();
        }
        if (prefix) {
            std::memcpy(out, name->getCharPtr(), prefix - 1);
            out[prefix - 1] = '.';
        }
        std::memcpy(out + prefix, host->getCharPtr(), host->getLength());
        _view = std::string_view(out, size);
    }
    // A copied _view would still point into the source object's buffer, so copying is barred.
    AccountName(const AccountName&) = delete;
    AccountName& operator=(const AccountName&) = delete;

    std::string_view view() const noexcept { return _view; }

private:
    char _small[240];
    std::string _large;
    std::string_view _view;
};

void set(std::string_view service, const CStringRef& name, const CStringRef& host, const CStringRef& password)
{
    // The temporary AccountName lives until the end of this statement, which keeps the view into
    // its buffer valid throughout the call.
    PasswordUtilities::rememberPassword(service, AccountName(name, host).view(), password, true);
}

CStringRef get(std::string_view service, const CStringRef& name, const CStringRef& host)
{
    return PasswordUtilities::getPassword(service, AccountName(name, host).view(), true);
}

void remove(std::string_view service, const CStringRef& name, const CStringRef& host)
{
    PasswordUtilities::removePassword(service, AccountName(name, host).view(), true);
}

}  // namespace

CStringRef CPasswordUtils::combineNameAndHost(const CStringRef& name, const CStringRef& host)
{
    return CStringRef(new CString(AccountName(name, host).view()));
}

void CPasswordUtils::setClusterAdminPassword(const CStringRef& name, const CStringRef& host, const CStringRef& password)
{
    set(kAdminService, name, host, password);
}

CStringRef CPasswordUtils::getClusterAdminPassword(const CStringRef& name, const CStringRef& host)
{
    return get(kAdminService, name, host);
}

void CPasswordUtils::removeClusterAdminPassword(const CStringRef& name, const CStringRef& host)
{
    remove(kAdminService, name, host);
}

void CPasswordUtils::setClusterUserPassword(const CStringRef& name, const CStringRef& host, const CStringRef& password)
{
    set(kUserService, name, host, password);
}

CStringRef CPasswordUtils::getClusterUserPassword(const CStringRef& name, const CStringRef& host)
{
    return get(kUserService, name, host);
}

void CPasswordUtils::removeClusterUserPassword(const CStringRef& name, const CStringRef& host)
{
    remove(kUserService, name, host);
}

void CPasswordUtils::setServiceControllerPassword(const CStringRef& name, const CStringRef& host,
                                                  const CStringRef& password)
{
    set(kServiceControllerService, name, host, password);
}

CStringRef CPasswordUtils::getServiceControllerPassword(const CStringRef& name, const CStringRef& host)
{
    return get(kServiceControllerService, name, host);
}

void CPasswordUtils::removeServiceControllerPassword(const CStringRef& name, const CStringRef& host)
{
    remove(kServiceControllerService, name, host);
}

}  // namespace drelm
