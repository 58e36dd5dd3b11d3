/*
 * Finds this machine's own addresses by listing its network interfaces. The single-address calls
 * pick one entry by preference, while getOurIPAddresses() returns the distinct texts of a whole
 * family. The list is read anew on each call, so answers follow changes of the interfaces, and
 * numeric IPv4 addresses are in host byte order.
 */
#include "drelm/nimcore/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace nimcore {

namespace {

struct FreeInterfaces {
    void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

// One address of the machine, with what decides whether it is "ours".
struct LocalAddress {
    std::string text;
    bool preferred;  // up, not loopback, not link-local
    bool usable;  // up, not loopback
    bool loopback;
    in_addr_t ipv4;  // host byte order
};

std::vector<LocalAddress> localAddresses(int family)
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        throwSystem(kSystemCallExceptionType, errno, "getifaddrs failed: %s", std::strerror(errno));
    // Owns the list from here on, so it is freed even if building the vector throws.
    const std::unique_ptr<ifaddrs, FreeInterfaces> list(raw);

    std::vector<LocalAddress> addresses;
    for (const ifaddrs* entry = raw; entry; entry = entry->ifa_next) {
        // The list has one entry per address, and an interface without one may appear with a null
        // ifa_addr.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != family)
            continue;
        LocalAddress address{};
        char text[INET6_ADDRSTRLEN] = {};
        bool linkLocal;
        if (family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            address.ipv4 = ntohl(sin->sin_addr.s_addr);
            linkLocal = (address.ipv4 & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254/16
            ::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        } else {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            linkLocal = IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr);
            ::inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
        }
        address.text = text;
        address.loopback = entry->ifa_flags & IFF_LOOPBACK;
        address.usable = (entry->ifa_flags & IFF_UP) && !address.loopback;
        address.preferred = address.usable && !linkLocal;
        addresses.push_back(std::move(address));
    }
    return addresses;
}

const LocalAddress& ourAddress(const std::vector<LocalAddress>& addresses, const char* name)
{
    for (auto rule : { &LocalAddress::preferred, &LocalAddress::usable, &LocalAddress::loopback }) {
        const auto found = std::find_if(addresses.begin(), addresses.end(), [&](const auto& a) { return a.*rule; });
        if (found != addresses.end())
            return *found;
    }
    throwNull(name);
}

}  // namespace

CStringRef CInetAddress::ipNumberToString(unsigned int ipNumber)
{
    // The number comes in host order: 0x7F000001 gives 127.0.0.1.
    in_addr address{htonl(ipNumber)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return CSTR(text);
}

unsigned int CSocket::getOurIPAddress()
{
    return ourAddress(localAddresses(AF_INET), "ourIPAddress").ipv4;
}

CStringRef CSocket::getOurIPv6Address()
{
    return CSTR(ourAddress(localAddresses(AF_INET6), "ourIPv6Address").text.c_str());
}

std::vector<CStringRef> CSocket::getOurIPAddresses(IPAddressKind kind)
{
    if (kind != kIPv4Address && kind != kIPv6Address)
        throwParam("unknown address kind %d (expected 1 for IPv4 or 2 for IPv6)", static_cast<int>(kind));
    std::vector<CStringRef> texts;
    for (const auto& address : localAddresses(kind == kIPv6Address ? AF_INET6 : AF_INET)) {
        // An address found on several interfaces is listed once, at its first place. Loopback and
        // link-local ones are kept.
        if (std::none_of(texts.begin(), texts.end(), [&](const CStringRef& t) { return *t == address.text; }))
            texts.push_back(CSTR(address.text.c_str()));
    }
    return texts;
}

}  // namespace nimcore
