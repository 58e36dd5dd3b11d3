#pragma once
// Numeric addresses as the text inet_ntop gives, written without its
// formatted printing: the host of every URL made from a socket address.

#include <netinet/in.h>

namespace drelm::net {

// Each writes at `out`, which has room for INET_ADDRSTRLEN - 1 or
// INET6_ADDRSTRLEN - 1 bytes, no NUL, and gives the end of what it wrote.
char* writeIPv4Text(const in_addr& address, char* out) noexcept;
char* writeIPv6Text(const in6_addr& address, char* out) noexcept;

}  // namespace drelm::net
