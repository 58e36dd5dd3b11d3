#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "AddressText.h"
#include "HostLiteral.h"
#include "drelm/CNetworkUtils.h"

namespace drelm {


namespace {

CURLRef ipv4URL(const sockaddr_in& sin)
{
    char text[INET_ADDRSTRLEN];
    const char* const end = net::writeIPv4Text(sin.sin_addr, text);
    return CURL::fromHostAndPort("tcp", std::string_view(text, end), ntohs(sin.sin_port));
}

CURLRef ipv6URL(sockaddr_in6 sin6)
{
    auto* address = sin6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&sin6.sin6_addr))
        nimcore::throwParam("Invalid IPv6 socket address (unspecified)");
    // Systems that embed a link-local scope in address bytes 2 and 3 keep the
    // scope identifier's high bytes there; on one that does not, they are zero.
    if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80) {
        const auto* structure = reinterpret_cast<const unsigned char*>(&sin6);
        std::memcpy(address + 2, structure + 26, 2);
    }
    // The host in brackets, written in place.
    char text[INET6_ADDRSTRLEN + 2] = {'['};
    char* end = net::writeIPv6Text(sin6.sin6_addr, text + 1);
    *end++ = ']';
    return CURL::fromHostAndPort("tcp", std::string_view(text, end), ntohs(sin6.sin6_port));
}

sa_family_t familyOf(const void* saddr)
{
    if (!saddr)
        nimcore::throwNull("saddr");
    sa_family_t family;
    std::memcpy(&family, static_cast<const unsigned char*>(saddr) + offsetof(sockaddr, sa_family), sizeof family);
    return family;
}

// The caller's bytes may sit at any alignment: copy them into a structure of the family.
template <class Address> Address copied(const void* saddr)
{
    Address address;
    std::memcpy(&address, saddr, sizeof address);
    return address;
}

}  // namespace

nimcore::CBufferRef CNetworkUtils::socketAddressFromURL(const CURLRef& url)
{
    if (!url)
        nimcore::throwNull("url");
    nimcore::CBufferRef buffer = net::socketAddressOf(*url);
    if (!buffer)
        nimcore::throwParam("can't convert URL %s to socket address", url->getStringWithoutPassword()->getUTF8Ptr());
    return buffer;
}

CURLRef CNetworkUtils::socketAddressToURL(const void* saddr)
{
    switch (familyOf(saddr)) {
    case AF_INET:
        return ipv4URL(copied<sockaddr_in>(saddr));
    case AF_INET6:
        return ipv6URL(copied<sockaddr_in6>(saddr));
    }
    nimcore::throwParam("can't convert socket address to URL");
}

CURLRef CNetworkUtils::socketAddressToURL(const void* saddr, socklen_t length)
{
    // The family is read before the length can be checked against it.
    constexpr socklen_t kFamilyEnd = offsetof(sockaddr, sa_family) + sizeof(sa_family_t);
    if (saddr && length < kFamilyEnd)
        nimcore::throwParam("Invalid socket address size %u: expected at least %u bytes, to hold the family",
                            unsigned(length), unsigned(kFamilyEnd));
    switch (familyOf(saddr)) {
    case AF_INET:
        if (length != sizeof(sockaddr_in))
            nimcore::throwParam("Invalid IPv4 socket address size %u", unsigned(length));
        break;
    case AF_INET6:
        if (length != sizeof(sockaddr_in6))
            nimcore::throwParam("Invalid IPv6 socket address size %u", unsigned(length));
        break;
    }
    return socketAddressToURL(saddr);
}

}  // namespace drelm
