#include <netdb.h>
#include <netinet/in.h>

#include "HostLiteral.h"
#include "drelm/CNetworkUtils.h"
#include "drelm/drelmcore/Loopback.h"
#include "drelm/nimcore/Socket.h"

namespace drelm {

using nimcore::CSocket;
using nimcore::CString;
using nimcore::CStringRef;

namespace {

// Whether `host` is our address of the family, as `ours` gives it, or in the list of them all.
// A null reference from the queries means there is none to match.
template <class Ours> bool isOurAddress(const CString& host, Ours ours, CSocket::IPAddressKind kind)
{
    try {
        if (host == *ours())
            return true;
        for (const CStringRef& address : CSocket::getOurIPAddresses(kind)) {
            if (host == *address)
                return true;
        }
    } catch (const nimcore::CNullPointerException&) {
    }
    return false;
}

// The name a reverse lookup finds for the literal; none when it finds none.
CStringRef reverseName(const net::HostLiteral& literal)
{
    sockaddr_storage storage;
    const socklen_t length = net::fillSocketAddress(literal, 0, storage);
    char name[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, name, sizeof name, nullptr, 0, NI_NAMEREQD))
        return nullptr;
    return nimcore::CSTR(name);
}

}  // namespace

bool CNetworkUtils::isLocalAddress(const CURLRef& url)
{
    const CStringRef host = net::hostText(*url);
    if (!host)
        return false;
    if (*host == DrelmCorePrivate::kLoopbackAddress || *host == "localhost")
        return true;
    switch (net::parseHostLiteral(*host).kind) {
    case net::HostLiteral::Kind::kIPv4:
        return isOurAddress(
            *host, [] { return nimcore::CInetAddress::ipNumberToString(CSocket::getOurIPAddress()); },
            CSocket::kIPv4Address);
    case net::HostLiteral::Kind::kIPv6:
        return isOurAddress(
            *host, [] { return CSocket::getOurIPv6Address(); }, CSocket::kIPv6Address);
    case net::HostLiteral::Kind::kName:
        break;
    }
    return false;
}

CStringRef CNetworkUtils::hostNameFromURL(const CURLRef& url)
{
    const CStringRef host = net::hostText(*url);
    if (host) {
        const net::HostLiteral literal = net::parseHostLiteral(*host);
        if (literal.kind != net::HostLiteral::Kind::kName) {
            if (CStringRef name = reverseName(literal))
                return name;
            if (isLocalAddress(url))
                return nimcore::CSTR("localhost");
        }
    }
    return CString::nullToEmptyString(url->getHostName());
}

}  // namespace drelm
