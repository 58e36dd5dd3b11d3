#pragma once
// The one reading of a URL's host as a numeric address, shared by the socket
// address conversions, the local-address test and the server access checker.

#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>

#include "drelm/nimcore/Buffer.h"
#include "drelm/nimcore/URL.h"

namespace drelm::net {

struct HostLiteral {
    enum class Kind { kName, kIPv4, kIPv6 };
    Kind kind = Kind::kName;
    in_addr ipv4{};
    in6_addr ipv6{};
};

// The URL's host without the square brackets of an IPv6 literal (the first and
// last character of a host that begins with "["); null when it has none.
nimcore::CStringRef hostText(const CURL& url);

// An IPv4 literal as inet_aton reads it (short forms included), else an IPv6
// literal as written, else one written with full stops in place of colons
// ("fe80..1"), else a name.
HostLiteral parseHostLiteral(std::string_view host);
HostLiteral parseHostLiteral(const nimcore::CString& host);

// Fills `storage` with a sockaddr_in or sockaddr_in6 for the literal and the port
// (in network order); gives its length, or 0 for a name.
socklen_t fillSocketAddress(const HostLiteral& literal, in_port_t networkPort, sockaddr_storage& storage);

// A Linux sockaddr_in (16 bytes) or sockaddr_in6 (28 bytes) for the URL's host
// literal and port (none gives 0); null when the host is missing or a name.
nimcore::CBufferRef socketAddressOf(const CURL& url);

}  // namespace drelm::net
