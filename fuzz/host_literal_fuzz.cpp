// Arbitrary host texts through the one reading of a host literal that the
// address conversions, the local-address test and the server access checker
// share. Its verdict is inet_aton's, else inet_pton's on the text as written,
// else on the text with full stops as colons; the canonical text of what it
// read reads back the same; and for every URL with that host, the conversion
// and the checker accept the same hosts and build the same structure.

#include <algorithm>
#include <arpa/inet.h>

#include "FuzzCheck.h"
#include "drelm/CNetworkUtils.h"
#include "drelm/CServerAccessChecker.h"
#include "net/HostLiteral.h"

namespace {

using drelm::CURL;
using drelm::CURLRef;
using drelm::net::HostLiteral;
using fuzz::shown;

std::string_view bytesOf(const void* bytes, size_t size)
{
    return { static_cast<const char*>(bytes), size };
}

bool sameLiteral(const HostLiteral& a, const HostLiteral& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case HostLiteral::Kind::kIPv4:
        return a.ipv4.s_addr == b.ipv4.s_addr;
    case HostLiteral::Kind::kIPv6:
        return bytesOf(&a.ipv6, sizeof a.ipv6) == bytesOf(&b.ipv6, sizeof b.ipv6);
    case HostLiteral::Kind::kName:
        break;
    }
    return true;
}

std::string described(const HostLiteral& literal)
{
    char text[INET6_ADDRSTRLEN] = "a name";
    if (literal.kind == HostLiteral::Kind::kIPv4)
        ::inet_ntop(AF_INET, &literal.ipv4, text, sizeof text);
    else if (literal.kind == HostLiteral::Kind::kIPv6)
        ::inet_ntop(AF_INET6, &literal.ipv6, text, sizeof text);
    return text;
}

// The reading the C library gives, step by step; it stops at a NUL, as the C library does.
HostLiteral expectedLiteral(const char* host)
{
    HostLiteral literal;
    if (::inet_aton(host, &literal.ipv4) == 1) {
        literal.kind = HostLiteral::Kind::kIPv4;
    } else if (::inet_pton(AF_INET6, host, &literal.ipv6) == 1) {
        literal.kind = HostLiteral::Kind::kIPv6;
    } else {
        std::string colons(host);
        std::replace(colons.begin(), colons.end(), '.', ':');
        literal = {};
        if (::inet_pton(AF_INET6, colons.c_str(), &literal.ipv6) == 1)
            literal.kind = HostLiteral::Kind::kIPv6;
    }
    return literal;
}

void checkCanonicalText(const HostLiteral& literal)
{
    if (literal.kind == HostLiteral::Kind::kName)
        return;
    const std::string canonical = described(literal);
    const HostLiteral again = drelm::net::parseHostLiteral(nimcore::CString(canonical));
    FUZZ_CHECK(sameLiteral(again, literal), shown(canonical) + " reads as " + described(again));
}

// Which structure a URL's host gives, as the conversion, the checker's parser
// and the checker's constructor each see it: empty when refused.
void checkURL(const std::string& text)
{
    CURLRef url;
    try {
        url = new CURL(text.c_str());
    } catch (const nimcore::CParamException&) {
        return;
    }
    const nimcore::CStringRef written = url->getHostName();
    const nimcore::CStringRef host = drelm::net::hostText(*url);
    if (!written) {
        FUZZ_CHECK(!host, shown(text) + " has no host, yet its host text is " + shown(host->view()));
    } else {
        std::string_view expected = written->view();
        if (expected.starts_with('[') && expected.size() >= 2)
            expected = expected.substr(1, expected.size() - 2);
        FUZZ_CHECK(host && host->view() == expected,
            shown(text) + ": host text " + (host ? shown(host->view()) : "null") + ", expected " + shown(expected));
    }

    std::string expected;
    if (host) {
        // The host text may end the authority early ("?", "#", "/"): then there is no port, which is port 0.
        const auto port = static_cast<uint16_t>(std::max(url->getPortNumber(), 0));
        sockaddr_storage storage;
        const socklen_t length = drelm::net::fillSocketAddress(drelm::net::parseHostLiteral(*host), htons(port), storage);
        expected = bytesOf(&storage, length);
    }
    std::string converted;
    try {
        const nimcore::CBufferRef buffer = drelm::CNetworkUtils::socketAddressFromURL(url);
        converted = bytesOf(buffer->getBufferPtr(), buffer->getLength());
    } catch (const nimcore::CParamException&) {
    }
    static const drelm::CServerAccessCheckerRef checker(new drelm::CServerAccessChecker(CURLRef(new CURL("tcp://127.0.0.1:1"))));
    std::string checked;
    try {
        const nimcore::CBufferRef buffer = checker->serverSocketAddress(url);
        checked = bytesOf(buffer->getBufferPtr(), buffer->getLength());
    } catch (const nimcore::CParamException&) {
    }
    bool constructed = true;
    try {
        drelm::CServerAccessCheckerRef other(new drelm::CServerAccessChecker(url));
    } catch (const nimcore::CParamException&) {
        constructed = false;
    }
    FUZZ_CHECK(converted == expected && checked == expected && constructed == !expected.empty(),
        shown(text) + ": conversion " + shown(converted) + ", checker " + shown(checked) + ", constructed "
            + std::to_string(constructed) + ", expected " + shown(expected));

    const bool local = drelm::CNetworkUtils::isLocalAddress(url);
    FUZZ_CHECK(local || !host || (*host != "127.0.0.1" && *host != "localhost"), shown(text) + " is not local");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string host(fuzz::asText(data, size));
    const HostLiteral literal = drelm::net::parseHostLiteral(nimcore::CString(host));
    const HostLiteral expected = expectedLiteral(host.c_str());
    FUZZ_CHECK(sameLiteral(literal, expected),
        shown(host) + " reads as " + described(literal) + ", expected " + described(expected));
    checkCanonicalText(literal);

    if (host.find('\0') == std::string::npos) {
        checkURL("tcp://" + host + ":7");
        checkURL("tcp://[" + host + "]:7");
    }
    return 0;
}
