#pragma once
// The machine's own addresses, as the network interfaces report them
// (getifaddrs). IPv4 numbers are in host byte order (127.0.0.1 is 0x7F000001);
// texts are as inet_ntop writes them, IPv6 ones without a zone.

#include <vector>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/String.h"

namespace nimcore {

class DRELM_EXPORT CInetAddress {
public:
    // The dotted-decimal text of an IPv4 number in host byte order.
    static CStringRef ipNumberToString(unsigned int ipNumber);
};

class DRELM_EXPORT CSocket {
public:
    enum IPAddressKind { kIPv4Address = 1, kIPv6Address = 2 };

    // "Our" address of a family: the first (in interface order) address of an
    // interface that is up and not loopback, preferring one that is not
    // link-local; else the loopback address. CNullPointerException when the
    // machine has no address of that family; CException (type 4) when the
    // interfaces cannot be listed.
    static unsigned int getOurIPAddress();
    static CStringRef getOurIPv6Address();

    // Every address of that family, in interface order, each text once;
    // possibly empty.
    static std::vector<CStringRef> getOurIPAddresses(IPAddressKind kind);
};

}  // namespace nimcore
