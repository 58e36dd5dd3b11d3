#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "drelm/CNetworkUtils.h"
#include "drelm/host/HostFacts.h"
#include "support/ConsoleCapture.h"
#include "support/Text.h"

using drelm::CNetworkUtils;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Facts as a test sets them.
struct FakeFacts : host::HostFacts {
    int uuidError = 0;
    host::UUIDBytes uuid{};
    int modelError = 0;
    std::string model = "Model1,1";
    std::optional<std::string> computer;
    std::optional<std::string> localHost;
    host::HardwareAddress address;

    int hardwareUUID(host::UUIDBytes& bytes) const override
    {
        bytes = uuid;
        return uuidError;
    }
    int modelIdentifier(std::string& out) const override
    {
        out = model;
        return modelError;
    }
    std::optional<std::string> computerName() const override { return computer; }
    std::optional<std::string> localHostName() const override { return localHost; }
    host::HardwareAddress en0HardwareAddress() const override { return address; }
};

// Collects the console lines while it lives.
using testing_support::ConsoleCapture;
using testing_support::text;

class Identity : public ::testing::Test {
protected:
    std::vector<std::string> console() { return capture.lines(); }

    ConsoleCapture capture;
    FakeFacts facts;
    host::ScopedHostFacts installed{facts};
};

TEST_F(Identity, ComputerNameIsTrimmedOfSpacesAndTabsOnly)
{
    facts.localHost = "studio";
    struct Case {
        std::optional<std::string> name;
        const char* expected;
    };
    const Case cases[] = {
        { "  Studio\t", "Studio" },
        { "\t Anna's  Mac \t ", "Anna's  Mac" },
        { "\nStudio ", "\nStudio" },
        { "   ", "studio.local" },
        { "", "studio.local" },
        { std::nullopt, "studio.local" },
    };
    for (const Case& c : cases) {
        facts.computer = c.name;
        EXPECT_EQ(text(CNetworkUtils::getComputerName()), c.expected) << c.name.value_or("(none)");
    }
    EXPECT_THAT(console(), IsEmpty());
}

TEST_F(Identity, LocalHostNameGetsTheSuffixOrIsUnknownWithALinePerCall)
{
    facts.localHost = "studio.local";
    EXPECT_EQ(text(CNetworkUtils::getLocalNetworkHostName()), "studio.local.local");
    const char* line = "CNetworkUtils::getLocalNetworkHostName: unknown local host name - this should never happen!";
    for (const auto& missing : { std::optional<std::string>(), std::optional<std::string>("") }) {
        facts.localHost = missing;
        EXPECT_EQ(text(CNetworkUtils::getComputerName()), "Unknown");
    }
    EXPECT_EQ(text(CNetworkUtils::getLocalNetworkHostName()), "Unknown");
    EXPECT_THAT(console(), ElementsAre(line, line, line));
}

TEST_F(Identity, MACAddressIsUpperCaseHexWithOrWithoutSeparator)
{
    facts.address.bytes = { { 0x00, 0x11, 0x22, 0x3a, 0xbc, 0xff } };
    EXPECT_EQ(text(CNetworkUtils::getEthernetMACAddress(':')), "00:11:22:3A:BC:FF:");
    EXPECT_EQ(text(CNetworkUtils::getEthernetMACAddress('-')), "00-11-22-3A-BC-FF-");
    EXPECT_EQ(text(CNetworkUtils::getEthernetMACAddress(0)), "0011223ABCFF");

    std::vector<std::uint8_t> long200(200);
    for (size_t i = 0; i < long200.size(); ++i)
        long200[i] = std::uint8_t(i);
    facts.address.bytes = long200;
    const std::string capped = text(CNetworkUtils::getEthernetMACAddress(0));
    EXPECT_EQ(capped.size(), 254u) << "127 bytes";
    EXPECT_EQ(capped.substr(250), "7D7E");

    facts.address.bytes.reset();
    EXPECT_EQ(CNetworkUtils::getEthernetMACAddress(':'), nullptr) << "no such interface";
    facts.address.queryFailed = true;
    EXPECT_EQ(text(CNetworkUtils::getEthernetMACAddress(':')), "") << "the query failed";
    EXPECT_THAT(console(), IsEmpty());
}

TEST_F(Identity, UUIDIsUpperCase8_4_4_4_12)
{
    facts.uuid = { 0x4c, 0x4c, 0x45, 0x44, 0x00, 0x52, 0x10, 0x59, 0x80, 0x35, 0xb8, 0xc0, 0x4f, 0x39, 0x36, 0x33 };
    const std::string first = text(CNetworkUtils::getHostUUID());
    EXPECT_EQ(first, "4C4C4544-0052-1059-8035-B8C04F393633");
    EXPECT_EQ(text(CNetworkUtils::getHostUUID()), first);
}

TEST_F(Identity, FailedUUIDQueryIsLoggedAndThrownWithTheSameText)
{
    facts.uuidError = EACCES;
    const std::string text
        = std::string("CNetworkUtils::_initHostUUID: gethostuuid() failed, err = ") + std::strerror(EACCES);
    try {
        CNetworkUtils::getHostUUID();
        ADD_FAILURE() << "no exception";
    } catch (const nimcore::CParamException& e) {
        EXPECT_EQ(e.getType(), nimcore::kParamExceptionType);
        EXPECT_EQ(e.getMessage(), text);
    }
    EXPECT_THAT(console(), ElementsAre(text));
}

TEST_F(Identity, ModelIdentifierIsAnsweredAfresh)
{
    EXPECT_EQ(text(CNetworkUtils::getHostModelName()), "Model1,1");
    facts.model = "Model2,1";
    EXPECT_EQ(text(CNetworkUtils::getHostModelName()), "Model2,1");
}

// The report-once flag lives for the process, so the failing queries run in a
// fresh one (the threadsafe death-test style re-executes this test alone).
TEST_F(Identity, FailedModelQueryIsUnknownEveryTimeAndLoggedOncePerProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            facts.modelError = ENOENT;
            int unknown = 0;
            for (int i = 0; i < 3; ++i)
                unknown += text(CNetworkUtils::getHostModelName()) == "Unknown";
            facts.modelError = 0;
            const bool recovered = text(CNetworkUtils::getHostModelName()) == "Model1,1";
            facts.modelError = EIO;
            unknown += text(CNetworkUtils::getHostModelName()) == "Unknown";
            const auto lines = console();
            const bool once = lines.size() == 1
                && lines[0]
                    == std::string("CNetworkUtils::getHostModelName: sysctlbyname(hw.model) failed, err = ")
                        + std::strerror(ENOENT);
            std::_Exit(unknown == 4 && recovered && once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(MachineIdentity, EachQueryAnswersWithoutThrowing)
{
    ConsoleCapture quiet;  // a machine without a model source logs
    // The machine may lack a UUID source (then a CParamException is its answer) or an "en0".
    nimcore::CStringRef first, second;
    try {
        first = CNetworkUtils::getHostUUID();
        second = CNetworkUtils::getHostUUID();
    } catch (const nimcore::CParamException& e) {
        EXPECT_THAT(e.getMessage(), ::testing::StartsWith("CNetworkUtils::_initHostUUID: gethostuuid() failed"));
    }
    if (first) {
        EXPECT_TRUE(std::regex_match(first->str(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
            << first->str();
        EXPECT_EQ(first->str(), second->str());
    }
    EXPECT_FALSE(CNetworkUtils::getHostModelName()->str().empty());
    EXPECT_FALSE(CNetworkUtils::getComputerName()->str().empty());
    EXPECT_FALSE(CNetworkUtils::getLocalNetworkHostName()->str().empty());
    if (const auto mac = CNetworkUtils::getEthernetMACAddress(':')) {
        EXPECT_TRUE(mac->str().empty() || mac->str().back() == ':') << mac->str();
    }
}

}  // namespace
