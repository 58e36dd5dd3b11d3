// The local-address test and reverse lookups inside the private namespace of
// namespace_setup.sh: its resolver file points at a loopback port where nothing
// answers, and its /etc/hosts holds reverse entries for the .7 addresses only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drelm/CNetworkUtils.h"
#include "drelm/nimcore/Socket.h"
#include "support/E2E.h"

using drelm::CNetworkUtils;
using nimcore::CSocket;

namespace {

class Lookups : public testing_support::E2ETest {};

nimcore::CURLRef url(const std::string& text)
{
    return nimcore::CURLRef(new nimcore::CURL(text.c_str()));
}

TEST_F(Lookups, OurAddressesAreTheNamespaces)
{
    EXPECT_EQ(nimcore::CInetAddress::ipNumberToString(CSocket::getOurIPAddress())->str(), "10.9.8.7");
    EXPECT_THAT(CSocket::getOurIPv6Address()->str(), ::testing::AnyOf("fd00:9:8::7", "fd00:9:8::6"));
    std::vector<std::string> ipv4;
    for (const auto& a : CSocket::getOurIPAddresses(CSocket::kIPv4Address))
        ipv4.push_back(a->str());
    EXPECT_THAT(ipv4, ::testing::UnorderedElementsAre("127.0.0.1", "10.9.8.7", "10.9.8.6"));
}

TEST_F(Lookups, IsLocalAddressKnowsTheMachinesOwnAddresses)
{
    struct Case {
        const char* url;
        bool local;
    };
    const Case cases[] = {
        { "tcp://10.9.8.7:80", true },
        { "tcp://10.9.8.6:80", true },
        { "tcp://[fd00:9:8::7]:80", true },
        { "tcp://[fd00:9:8::6]:80", true },
        { "tcp://[::1]:80", true },
        { "tcp://127.0.0.1:80", true },
        { "tcp://localhost:80", true },
        { "tcp://10.9.8.99:80", false },
        { "tcp://[fd00:9:8::99]:80", false },
        { "tcp://fd00.9.8..7:80", false },  // IPv6, but not as written
        { "tcp://own-v4.drelm.test:80", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CNetworkUtils::isLocalAddress(url(c.url)), c.local) << c.url;
}

TEST_F(Lookups, HostNameFromURLPrefersTheReverseEntryThenLocalhost)
{
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        { "tcp://10.9.8.7:80", "own-v4.drelm.test" },  // our own, with an entry
        { "tcp://[fd00:9:8::7]:80", "own-v6.drelm.test" },
        { "tcp://fd00.9.8..7:80", "own-v6.drelm.test" },  // the same address in full stops
        { "tcp://10.9.8.6:80", "localhost" },  // our own, no entry
        { "tcp://[fd00:9:8::6]:80", "localhost" },
        { "tcp://[::1]:80", "localhost" },
        { "tcp://127.0.0.1:80", "localhost" },
        { "tcp://10.9.8.99:80", "10.9.8.99" },  // not ours, no entry
        { "tcp://[fd00:9:8::99]:80", "[fd00:9:8::99]" },
        { "tcp://localhost:80", "localhost" },
        { "tcp://Server.Example:80", "Server.Example" },  // a name is never looked up
        { "tcp:///path", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CNetworkUtils::hostNameFromURL(url(c.url))->str(), c.name) << c.url;
}

}  // namespace
