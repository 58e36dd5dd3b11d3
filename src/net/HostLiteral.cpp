#include "HostLiteral.h"

#include <algorithm>
#include <arpa/inet.h>
#include <string>

namespace drelm::net {

namespace {

std::string_view withoutBrackets(std::string_view host)
{
    return host.starts_with('[') && host.size() >= 2 ? host.substr(1, host.size() - 2) : host;
}

}  // namespace

nimcore::CStringRef hostText(const CURL& url)
{
    const std::string_view host = url.getHostView();
    return host.empty() ? nullptr : nimcore::CStringRef(new nimcore::CString(withoutBrackets(host)));
}

HostLiteral parseHostLiteral(const nimcore::CString& host)
{
    return parseHostLiteral(host.view());
}

HostLiteral parseHostLiteral(std::string_view host)
{
    // NUL-terminated for the calls; a host too long for this area is no address,
    // but is still given whole, as inet_aton would see it.
    char area[256];
    std::string longer;
    const char* text = area;
    if (host.size() < sizeof area) {
        *std::ranges::copy(host, area).out = '\0';
    } else {
        longer = host;
        text = longer.c_str();
    }
    HostLiteral literal;
    // A plain dotted quad reads the same to both; inet_pton is the quicker.
    if (::inet_pton(AF_INET, text, &literal.ipv4) == 1) {
        literal.kind = HostLiteral::Kind::kIPv4;
        return literal;
    }
    // Short forms ("127.1"), hexadecimal and octal parts, and text after white space.
    if (::inet_aton(text, &literal.ipv4) == 1) {
        literal.kind = HostLiteral::Kind::kIPv4;
        return literal;
    }
    // As written first, so that an embedded IPv4 part ("::ffff:10.0.0.1") keeps its meaning.
    if (::inet_pton(AF_INET6, text, &literal.ipv6) == 1) {
        literal.kind = HostLiteral::Kind::kIPv6;
        return literal;
    }
    std::string colons(host.substr(0, 63));
    std::replace(colons.begin(), colons.end(), '.', ':');
    if (::inet_pton(AF_INET6, colons.c_str(), &literal.ipv6) == 1)
        literal.kind = HostLiteral::Kind::kIPv6;
    return literal;
}

socklen_t fillSocketAddress(const HostLiteral& literal, in_port_t networkPort, sockaddr_storage& storage)
{
    storage = {};
    switch (literal.kind) {
    case HostLiteral::Kind::kIPv4: {
        auto& sin = reinterpret_cast<sockaddr_in&>(storage);
        sin.sin_family = AF_INET;
        sin.sin_port = networkPort;
        sin.sin_addr = literal.ipv4;
        return sizeof sin;
    }
    case HostLiteral::Kind::kIPv6: {
        auto& sin6 = reinterpret_cast<sockaddr_in6&>(storage);
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = networkPort;
        sin6.sin6_addr = literal.ipv6;
        return sizeof sin6;
    }
    case HostLiteral::Kind::kName:
        break;
    }
    return 0;
}

nimcore::CBufferRef socketAddressOf(const CURL& url)
{
    const std::string_view host = url.getHostView();
    if (host.empty())
        return nullptr;
    // A URL without a port reports -1; the socket address then has none either.
    const int port = std::max(url.getPortNumber(), 0);
    sockaddr_storage storage;
    const socklen_t length = fillSocketAddress(parseHostLiteral(withoutBrackets(host)),
                                               htons(static_cast<uint16_t>(port)), storage);
    if (length == 0)
        return nullptr;
    return nimcore::CBufferRef(new nimcore::CBuffer(&storage, length, true));
}

}  // namespace drelm::net
