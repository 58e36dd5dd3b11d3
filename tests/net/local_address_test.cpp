#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "drelm/CNetworkUtils.h"
#include "drelm/nimcore/Socket.h"

using drelm::CNetworkUtils;
using nimcore::CInetAddress;
using nimcore::CSocket;

namespace {

std::vector<std::string> texts(CSocket::IPAddressKind kind)
{
    std::vector<std::string> out;
    for (const auto& s : CSocket::getOurIPAddresses(kind))
        out.push_back(s->str());
    return out;
}

bool local(const std::string& text)
{
    return CNetworkUtils::isLocalAddress(nimcore::CURLRef(new nimcore::CURL(text.c_str())));
}

TEST(OurAddresses, ListTheInterfacesAddressesOnceEachWithoutZones)
{
    const auto ipv4 = texts(CSocket::kIPv4Address);
    EXPECT_THAT(ipv4, ::testing::Contains("127.0.0.1"));
    EXPECT_THAT(ipv4, ::testing::Contains(CInetAddress::ipNumberToString(CSocket::getOurIPAddress())->str()));
    for (const auto& list : { ipv4, texts(CSocket::kIPv6Address) }) {
        for (const auto& text : list) {
            EXPECT_EQ(text.find('%'), std::string::npos) << text;
            EXPECT_EQ(std::count(list.begin(), list.end(), text), 1) << text;
        }
    }
    const auto ipv6 = texts(CSocket::kIPv6Address);
    if (!ipv6.empty()) {
        EXPECT_THAT(ipv6, ::testing::Contains(CSocket::getOurIPv6Address()->str()));
    }
    EXPECT_THROW(CSocket::getOurIPAddresses(CSocket::IPAddressKind(3)), nimcore::CParamException);
}

TEST(OurAddresses, IPNumbersAreInHostOrder)
{
    EXPECT_EQ(CInetAddress::ipNumberToString(0x7F000001)->str(), "127.0.0.1");
    EXPECT_EQ(CInetAddress::ipNumberToString(0xC0A80114)->str(), "192.168.1.20");
    EXPECT_EQ(CInetAddress::ipNumberToString(0)->str(), "0.0.0.0");
}

TEST(IsLocalAddress, ComparesTheHostTextWithLoopbackLocalhostAndOurAddresses)
{
    struct Case {
        const char* url;
        bool local;
    };
    const Case cases[] = {
        { "tcp://localhost:8000", true },
        { "tcp://127.0.0.1:8000", true },
        { "tcp://[::1]:8000", true },  // our IPv6 loopback, brackets removed
        { "tcp://127.1:8000", false },  // the same address in another text
        { "tcp://LOCALHOST:8000", false },
        { "tcp://server.example:8000", false },
        { "tcp://192.0.2.1:8000", false },
        { "tcp://[2001:db8::1]:8000", false },
        { "tcp:///path", false },
        { "file:///tmp/x", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(local(c.url), c.local) << c.url;
}

TEST(IsLocalAddress, RecognisesEachOfOurAddressesAsWritten)
{
    for (const auto& address : texts(CSocket::kIPv4Address))
        EXPECT_TRUE(local("tcp://" + address + ":80")) << address;
    for (const auto& address : texts(CSocket::kIPv6Address)) {
        EXPECT_TRUE(local("tcp://[" + address + "]:80")) << address;
        std::string stops = address;
        std::replace(stops.begin(), stops.end(), ':', '.');
        EXPECT_FALSE(local("tcp://" + stops + ":80")) << stops << " is IPv6 but written otherwise";
    }
}

}  // namespace
