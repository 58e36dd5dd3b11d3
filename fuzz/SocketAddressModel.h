#pragma once
// A plain reading of Linux socket address structures, byte by byte, without the
// library: what each structure converts to, and the structure that the URL it
// converts to stands for.

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace fuzz {

struct AddressOutcome {
    std::string url;     // the URL's text, when converted
    std::string refusal; // else the message of the CParamException
};

inline unsigned portOf(std::string_view s)
{
    return static_cast<unsigned>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

inline sa_family_t familyOf(std::string_view s)
{
    sa_family_t family;
    std::memcpy(&family, s.data(), sizeof family);
    return family;
}

// The sixteen address bytes as they are printed: a link-local address takes
// structure bytes 26 and 27 as its bytes 2 and 3.
inline std::string printedIPv6Address(std::string_view s)
{
    std::string address(s.substr(8, 16));
    if (static_cast<unsigned char>(address[0]) == 0xFE && (static_cast<unsigned char>(address[1]) & 0xC0) == 0x80)
        address.replace(2, 2, s.substr(26, 2));
    return address;
}

// What converting `s`, taken as a structure of exactly s.size() bytes, must give.
inline AddressOutcome outcomeOf(std::string_view s)
{
    if (s.size() < sizeof(sa_family_t))
        return { {}, "" }; // too short to hold a family: refused, the message is free
    switch (familyOf(s)) {
    case AF_INET: {
        if (s.size() != sizeof(sockaddr_in))
            return { {}, "Invalid IPv4 socket address size " + std::to_string(s.size()) };
        std::string url = "tcp://";
        for (int i = 4; i < 8; ++i)
            url += std::to_string(static_cast<unsigned char>(s[i])) + (i < 7 ? "." : "");
        return { url + ":" + std::to_string(portOf(s)), {} };
    }
    case AF_INET6: {
        if (s.size() != sizeof(sockaddr_in6))
            return { {}, "Invalid IPv6 socket address size " + std::to_string(s.size()) };
        if (s.substr(8, 16).find_first_not_of('\0') == std::string_view::npos)
            return { {}, "Invalid IPv6 socket address (unspecified)" };
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, printedIPv6Address(s).data(), text, sizeof text);
        return { "tcp://[" + std::string(text) + "]:" + std::to_string(portOf(s)), {} };
    }
    }
    return { {}, "can't convert socket address to URL" };
}

// `s` with only its family, port and address kept, every other byte zero; with
// `printed`, the address as it is printed.
inline std::string onlyAddress(std::string_view s, bool printed)
{
    std::string kept(familyOf(s) == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6), '\0');
    kept.replace(0, 4, s.substr(0, 4));
    if (familyOf(s) == AF_INET)
        kept.replace(4, 4, s.substr(4, 4));
    else
        kept.replace(8, 16, printed ? printedIPv6Address(s) : std::string(s.substr(8, 16)));
    return kept;
}

// The structure that the converted URL of `s` converts back to.
inline std::string backFromURL(std::string_view s)
{
    return onlyAddress(s, true);
}

}  // namespace fuzz
