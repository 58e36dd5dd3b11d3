#pragma once
// The facts by which the product names and recognises the machine it runs on,
// and the conversions between "tcp://" URLs and socket addresses. Static
// operations only; every call asks the system afresh.

#include <sys/socket.h>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Buffer.h"
#include "drelm/nimcore/String.h"
#include "drelm/nimcore/URL.h"

namespace drelm {

class DRELM_EXPORT CNetworkUtils {
public:
    CNetworkUtils() = delete;

    // Host identity. Failed queries log one console line and fall back (see each).

    // The hardware UUID as 36 upper-case characters (8-4-4-4-12); a failed
    // query is logged and thrown as CParamException.
    static nimcore::CStringRef getHostUUID();
    // The model identifier, or "Unknown" (logged once per process).
    static nimcore::CStringRef getHostModelName();
    // The computer name without leading and trailing spaces and tabs; when it
    // is missing or blank, getLocalNetworkHostName().
    static nimcore::CStringRef getComputerName();
    // The local host name with ".local", or "Unknown" (logged at every call).
    static nimcore::CStringRef getLocalNetworkHostName();
    // The hardware address of "en0" as upper-case hexadecimal, each byte
    // followed by `separator` unless it is 0; at most 127 bytes. An empty text
    // when the interfaces cannot be read, null when there is no such interface.
    static nimcore::CStringRef getEthernetMACAddress(char separator);

    // Socket addresses: Linux sockaddr_in (16 bytes) and sockaddr_in6 (28 bytes).

    // The socket address of a URL whose host is a numeric address (no name is
    // ever looked up); CParamException for anything else.
    static nimcore::CBufferRef socketAddressFromURL(const CURLRef& url);
    // "tcp://%s:%u" or "tcp://[%s]:%u" for a socket address; its size is taken
    // from the family. Link-local IPv6 addresses lose the scope bits that some
    // systems embed in address bytes 2 and 3.
    static CURLRef socketAddressToURL(const void* saddr);
    // The same, for a socket address of `length` bytes, which must be the size of its family's structure.
    static CURLRef socketAddressToURL(const void* saddr, socklen_t length);

    // Whether the URL's host is "localhost", the loopback address text or one
    // of this machine's addresses as the address queries write them (texts are
    // compared, no name is looked up).
    static bool isLocalAddress(const CURLRef& url);
    // For a numeric host: the name a reverse lookup finds, else "localhost" for
    // one of this machine's addresses; otherwise the host as the URL gives it
    // (empty when it has none). May wait for the system's resolver.
    static nimcore::CStringRef hostNameFromURL(const CURLRef& url);
};

}  // namespace drelm
