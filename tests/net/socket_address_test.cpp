#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "CheckerSupport.h"
#include "ThrownText.h"
#include "drelm/CNetworkUtils.h"

using drelm::CNetworkUtils;
using net_support::thrownText;
using Bytes = std::vector<unsigned char>;

namespace {

nimcore::CURLRef url(const char* text)
{
    return nimcore::CURLRef(new nimcore::CURL(text));
}

Bytes bytesOf(const nimcore::CBufferRef& buffer)
{
    const auto* p = static_cast<const unsigned char*>(buffer->getBufferPtr());
    return Bytes(p, p + buffer->getLength());
}

// A Linux sockaddr_in6 as bytes: family 10 little-endian, port, flow 0, address, scope.
Bytes ipv6Bytes(uint16_t port, const Bytes& address, uint32_t scope = 0)
{
    Bytes b(28, 0);
    b[0] = AF_INET6;
    b[2] = uint8_t(port >> 8);
    b[3] = uint8_t(port);
    std::copy(address.begin(), address.end(), b.begin() + 8);
    for (int i = 0; i < 4; ++i)
        b[24 + i] = uint8_t(scope >> (8 * i));
    return b;
}

Bytes address16(std::initializer_list<std::pair<int, unsigned char>> set)
{
    Bytes a(16, 0);
    for (const auto& [index, value] : set)
        a[index] = value;
    return a;
}

// The server access checker parses its address the same way: each row runs through both.
TEST(SocketAddressFromURL, GivesLinuxSocketAddresses)
{
    const Bytes loopback6 = ipv6Bytes(8000, address16({ { 15, 1 } }));
    struct Case {
        const char* url;
        Bytes bytes;
    };
    const Case cases[] = {
        { "tcp://10.0.0.7:8000", { 2, 0, 0x1F, 0x40, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "tcp://127.1:22", { 2, 0, 0, 22, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "tcp://0x7f000001:22", { 2, 0, 0, 22, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "tcp://0.0.0.0:1", { 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "tcp://10.0.0.7", { 2, 0, 0, 0, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0 } },  // no port: none
        { "tcp://[::1]:8000", loopback6 },
        { "tcp://[0:0:0:0:0:0:0:1]:8000", loopback6 },
        { "tcp://fe80..1:22", ipv6Bytes(22, address16({ { 0, 0xFE }, { 1, 0x80 }, { 15, 1 } })) },
        { "tcp://1.2.3.4.5.6.7.8:22",
            ipv6Bytes(
                22, address16({ { 1, 1 }, { 3, 2 }, { 5, 3 }, { 7, 4 }, { 9, 5 }, { 11, 6 }, { 13, 7 }, { 15, 8 } })) },
        // The IPv4-mapped address of 10.0.0.1, not ::ffff:10:0:0:1.
        { "tcp://[::ffff:10.0.0.1]:80",
            ipv6Bytes(80, address16({ { 10, 0xFF }, { 11, 0xFF }, { 12, 10 }, { 15, 1 } })) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(bytesOf(CNetworkUtils::socketAddressFromURL(url(c.url))), c.bytes);
        EXPECT_EQ(bytesOf(checker_support::checker(c.url)->serverSocketAddress(url(c.url))), c.bytes)
            << "the server access checker's";
    }
}

TEST(SocketAddressFromURL, RefusesWhatIsNoAddressWithTheURLText)
{
    for (const char* text :
        { "tcp://server.example:80", "tcp://fe80..1%25en0:22", "tcp:///path", "tcp://:80", "tcp://1.2.3.4.5:80" }) {
        SCOPED_TRACE(text);
        const nimcore::CURLRef u = url(text);
        EXPECT_EQ(thrownText([&] { CNetworkUtils::socketAddressFromURL(u); }),
            std::string("1 can't convert URL ") + text + " to socket address");
    }
    EXPECT_EQ(thrownText([] { CNetworkUtils::socketAddressFromURL(nullptr); }), "2 Error: url is null!");
}

TEST(NetworkMessages, URLsShowNoPassword)
{
    const nimcore::CURLRef named = url("tcp://admin:Pw-9z@server.example:80");
    EXPECT_EQ(thrownText([&] { CNetworkUtils::socketAddressFromURL(named); }),
              "1 can't convert URL tcp://admin:***@server.example:80 to socket address");
    EXPECT_EQ(thrownText([] { checker_support::checker("tcp://admin:Pw-9z@server.example:80"); }),
              "1 server address tcp://admin:***@server.example:80 couldn't be parsed");
    EXPECT_EQ(thrownText([] { checker_support::checker("tcp://admin:Pw-9z@127.0.0.1:9")->ourAddress(); }),
              "1 haven't connected to server tcp://admin:***@127.0.0.1:9");
}

TEST(SocketAddressToURL, WritesTheTcpForm)
{
    struct Case {
        Bytes bytes;
        const char* url;
    };
    const Case cases[] = {
        { { 2, 0, 0x1F, 0x40, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0 }, "tcp://192.168.1.20:8000" },
        { { 2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 }, "tcp://0.0.0.0:0" },  // filler not read
        { ipv6Bytes(22, address16({ { 15, 1 } })), "tcp://[::1]:22" },
        { ipv6Bytes(443, address16({ { 0, 0x20 }, { 1, 0x01 }, { 2, 0x0d }, { 3, 0xb8 }, { 15, 0x10 } })),
            "tcp://[2001:db8::10]:443" },
        // Link-local: bytes 2-3 take the scope identifier's high bytes, zero here.
        { ipv6Bytes(22, address16({ { 0, 0xFE }, { 1, 0x80 }, { 3, 4 }, { 15, 1 } }), 4), "tcp://[fe80::1]:22" },
        { ipv6Bytes(22, address16({ { 0, 0xFE }, { 1, 0xBF }, { 3, 4 }, { 15, 1 } }), 4), "tcp://[febf::1]:22" },
        // fec0::/10 is not link-local: kept as it is.
        { ipv6Bytes(22, address16({ { 0, 0xFE }, { 1, 0xC0 }, { 3, 4 }, { 15, 1 } }), 4), "tcp://[fec0:4::1]:22" },
        { ipv6Bytes(22, address16({ { 0, 0xFE }, { 1, 0x80 }, { 3, 4 }, { 15, 1 } }), 0x00070004),
            "tcp://[fe80:700::1]:22" },
    };
    for (const Case& c : cases) {
        const Bytes before = c.bytes;
        EXPECT_STREQ(CNetworkUtils::socketAddressToURL(c.bytes.data())->getString(false)->getCharPtr(), c.url);
        EXPECT_STREQ(CNetworkUtils::socketAddressToURL(c.bytes.data(), socklen_t(c.bytes.size()))
                         ->getString(false)
                         ->getCharPtr(),
            c.url);
        EXPECT_EQ(c.bytes, before) << "the caller's structure is untouched";
    }
}

// The host is written by hand: it must be byte for byte what inet_ntop writes,
// for every place and length of the zero runs and the IPv4-mapped forms.
TEST(SocketAddressToURL, HostIsTheTextOfInetNtop)
{
    int mismatches = 0;
    const auto expectNtopText = [&](const Bytes& structure, int family, const unsigned char* address) {
        std::string url = CNetworkUtils::socketAddressToURL(structure.data())->getString(false)->str();
        url = url.substr(6, url.rfind(':') - 6);  // "tcp://" HOST ":" PORT
        if (family == AF_INET6)
            url = url.substr(1, url.size() - 2);
        char text[INET6_ADDRSTRLEN];
        if (const char* want = ::inet_ntop(family, address, text, sizeof text); url != want) {
            ++mismatches;
            ADD_FAILURE() << "got " << url << ", inet_ntop gives " << want;
        }
    };
    // Every word 0, 1, 0xffff or 0xabc: every pattern of zero runs, with and without a mapped prefix.
    constexpr uint16_t kWords[] = { 0, 1, 0xFFFF, 0x0ABC };
    for (unsigned pattern = 1; pattern < 1u << 16 && mismatches < 5; ++pattern) {
        Bytes address(16);
        for (int word = 0; word < 8; ++word) {
            const uint16_t value = kWords[(pattern >> (2 * word)) & 3];
            address[2 * word] = uint8_t(value >> 8);
            address[2 * word + 1] = uint8_t(value);
        }
        expectNtopText(ipv6Bytes(80, address), AF_INET6, address.data());
    }
    for (int place = 0; place < 4; ++place) {
        for (int value = 0; value < 256 && mismatches < 5; ++value) {
            Bytes structure{ 2, 0, 0, 80, 10, 200, 30, 4, 0, 0, 0, 0, 0, 0, 0, 0 };
            structure[4 + place] = uint8_t(value);
            expectNtopText(structure, AF_INET, &structure[4]);
        }
    }
}

TEST(SocketAddressToURL, RefusesBadStructuresInOrderFamilyLengthAddress)
{
    const Bytes ipv4{2, 0, 0, 80, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes unspecified = ipv6Bytes(80, Bytes(16, 0));
    Bytes family1 = ipv4;
    family1[0] = 1;
    unspecified.resize(32);
    const Bytes oneByte{2};
    struct Case {
        const void* saddr;
        socklen_t length;
        const char* message;
        bool withoutLength;  // the one-argument overload, which takes the family's own size, says the same
    };
    const Case cases[] = {
        { ipv4.data(), 28, "1 Invalid IPv4 socket address size 28", false },
        { ipv4.data(), 15, "1 Invalid IPv4 socket address size 15", false },
        { unspecified.data(), 16, "1 Invalid IPv6 socket address size 16", false },
        { unspecified.data(), 28, "1 Invalid IPv6 socket address (unspecified)", true },
        { family1.data(), 16, "1 can't convert socket address to URL", true },
        { nullptr, 16, "2 Error: saddr is null!", true },
        // Too short to hold a family: nothing past the given byte is read (ASan sees it).
        { oneByte.data(), 1, "1 Invalid socket address size 1: expected at least 2 bytes, to hold the family", false },
        { oneByte.data(), 0, "1 Invalid socket address size 0: expected at least 2 bytes, to hold the family", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(thrownText([&] { CNetworkUtils::socketAddressToURL(c.saddr, c.length); }), c.message);
        if (c.withoutLength) {
            EXPECT_EQ(thrownText([&] { CNetworkUtils::socketAddressToURL(c.saddr); }), c.message) << "one argument";
        }
    }
}

TEST(SocketAddress, RoundTripGivesTheCanonicalURL)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "tcp://[0:0:0:0:0:0:0:1]:80", "tcp://[::1]:80" },
        { "http://127.1:8080/some/path?q", "tcp://127.0.0.1:8080" },
        { "tcp://[::ffff:10.0.0.1]:80", "tcp://[::ffff:10.0.0.1]:80" },
        { "tcp://[2001:DB8:0:0:1::1]:65535", "tcp://[2001:db8::1:0:0:1]:65535" },
    };
    for (const Case& c : cases) {
        const auto buffer = CNetworkUtils::socketAddressFromURL(url(c.in));
        EXPECT_STREQ(CNetworkUtils::socketAddressToURL(buffer->getBufferPtr(), socklen_t(buffer->getLength()))
                         ->getString(false)
                         ->getCharPtr(),
            c.out)
            << c.in;
    }
}

TEST(SocketAddress, ConnectTakesTheBufferAsItIs)
{
    // The buffer is a real sockaddr: bind a listener with it and read the port back.
    const auto buffer = CNetworkUtils::socketAddressFromURL(url("tcp://127.0.0.1:0"));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, static_cast<const sockaddr*>(buffer->getBufferPtr()), socklen_t(buffer->getLength())), 0)
        << std::strerror(errno);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    ::close(fd);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

}  // namespace
