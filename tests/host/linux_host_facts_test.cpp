/*
 * Checks how facts about the host are read from system files, and how the source of those facts is
 * replaced. Most cases write small files under a temporary root and build a new LinuxHostFacts on
 * it for each query, so a later write changes the next answer and the order of writes within a
 * test matters. The parser for environment files is tested on plain text. The last two tests use
 * the process-wide hostFacts(): one asks the real machine, the other installs doubles over it and
 * checks that they are removed in reverse order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drelm/host/HostFacts.h"
#include "drelm/host/LinuxHostFacts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using host::LinuxHostFacts;
using host::UUIDBytes;

namespace {

// A root directory holding only the files a case writes.
class FactTree : public ::testing::Test {
protected:
    // Parent directories are made as needed, and an existing file is replaced, which the tests use
    // to change a fact halfway through.
    void write(const std::string& path, const std::string& content)
    {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << content;
    }
    // A /sys/class/net entry; `device` makes it backed by hardware.
    void interface(const std::string& name, int type, int index, const std::string& address, bool device)
    {
        const std::string dir = "sys/class/net/" + name + "/";
        write(dir + "type", std::to_string(type) + "\n");
        write(dir + "ifindex", std::to_string(index) + "\n");
        write(dir + "address", address + "\n");
        if (device)
            fs::create_directories(root / (dir + "device"));
    }

    // `root` is initialized from `tempDir`, so it must stay declared after it.
    const testing_support::TempDir tempDir{"host-facts"};
    const fs::path root{tempDir.path()};
};

// The bytes stand in the order of the text's digits: "4c4c4544-0052" gives 4C 4C 45 44 00 52, with
// no field swapped.
const UUIDBytes kUUID { 0x4C, 0x4C, 0x45, 0x44, 0x00, 0x52, 0x10, 0x59, 0x80, 0x35, 0xB8, 0xC0, 0x4F, 0x39, 0x36,
    0x33 };

TEST_F(FactTree, HardwareUUIDComesFromTheFirstSourceThatHoldsOne)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;
    };
    // Each case spells the same UUID differently, with or without hyphens, in either letter case,
    // with or without a final line break. The first also has a machine id, which must lose to DMI.
    const Case cases[] = {
        { "DMI, lower case with hyphens",
            { { "sys/class/dmi/id/product_uuid", "4c4c4544-0052-1059-8035-b8c04f393633\n" },
                { "etc/machine-id", "00000000000000000000000000000000\n" } } },
        { "machine id when DMI is missing", { { "etc/machine-id", "4c4c4544005210598035b8c04f393633\n" } } },
        { "a malformed DMI text falls through",
            { { "sys/class/dmi/id/product_uuid", "not a uuid\n" },
                { "var/lib/dbus/machine-id", "4C4C4544005210598035B8C04F393633" } } },
    };
    for (const Case& c : cases) {
        // Without a fresh root, the DMI file of the first case would answer for the second.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [path, content] : c.files)
            write(path, content);
        UUIDBytes bytes{};
        EXPECT_EQ(LinuxHostFacts(root).hardwareUUID(bytes), 0) << c.what;
        EXPECT_EQ(bytes, kUUID) << c.what;
    }
}

TEST_F(FactTree, NoUsableSourceIsAFailureWithErrno)
{
    UUIDBytes bytes{};
    EXPECT_EQ(LinuxHostFacts(root).hardwareUUID(bytes), ENOENT);
    // The UUID needs exactly 32 digits, so 30 and 34 are both rejected. The error is that of the
    // last source tried: ENOENT while the D-Bus file is missing, ENODATA once it exists but is
    // unusable.
    write("etc/machine-id", "4c4c4544005210598035b8c04f3936\n");  // 30 digits
    EXPECT_EQ(LinuxHostFacts(root).hardwareUUID(bytes), ENOENT) << "the last source tried is missing";
    write("var/lib/dbus/machine-id", "4c4c4544005210598035b8c04f39363300\n");  // 34 digits
    EXPECT_EQ(LinuxHostFacts(root).hardwareUUID(bytes), ENODATA);
}

TEST_F(FactTree, ModelIdentifierPrefersDMIOverTheDeviceTree)
{
    std::string model;
    EXPECT_EQ(LinuxHostFacts(root).modelIdentifier(model), ENOENT);
    // The text has 22 characters; the length of 23 keeps the NUL after it in the file, and the
    // reader must strip it from the result.
    write("sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B\0", 23));
    ASSERT_EQ(LinuxHostFacts(root).modelIdentifier(model), 0);
    EXPECT_EQ(model, "Raspberry Pi 4 Model B");
    write("sys/class/dmi/id/product_name", "PowerEdge R640\n");
    ASSERT_EQ(LinuxHostFacts(root).modelIdentifier(model), 0);
    EXPECT_EQ(model, "PowerEdge R640");
    write("sys/class/dmi/id/product_name", "\n");
    ASSERT_EQ(LinuxHostFacts(root).modelIdentifier(model), 0) << "an empty DMI name falls through";
    EXPECT_EQ(model, "Raspberry Pi 4 Model B");
}

TEST_F(FactTree, ComputerNameIsThePrettyHostnameOfMachineInfo)
{
    EXPECT_EQ(LinuxHostFacts(root).computerName(), std::nullopt) << "no file";
    write("etc/machine-info", "CHASSIS=laptop\n");
    EXPECT_EQ(LinuxHostFacts(root).computerName(), std::nullopt) << "no key";
    // The commented-out key and the longer key must both be passed over. Inside the quotes, the
    // outer spaces and the tab are kept, while each escaped quote loses its backslash.
    write("etc/machine-info",
        "# PRETTY_HOSTNAME=old\nPRETTY_HOSTNAMES=x\nPRETTY_HOSTNAME=\"  Anna's \\\"Studio\\\"\t\"\n");
    EXPECT_EQ(LinuxHostFacts(root).computerName(), "  Anna's \"Studio\"\t");
}

TEST(EnvironmentFileValue, ReadsQuotedAndBareValues)
{
    struct Case {
        const char* text;
        std::optional<std::string> value;
    };
    // Single quotes keep a backslash as it is, double quotes turn an escaped one into one. The
    // last assignment wins, and an empty value differs from a missing key, which gives nullopt.
    const Case cases[] = {
        { "K=plain\n", "plain" },
        { "K='single \\ kept'", "single \\ kept" },
        { "K=\"a\\\\b\"", "a\\b" },
        { "K=", "" },
        { "  K=indented", "indented" },
        { "K=first\nK=second\n", "second" },
        { "KEY=other\n#K=comment\n", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::environmentFileValue(c.text, "K"), c.value) << c.text;
}

TEST_F(FactTree, En0AddressIsTheNamedInterfaceElseTheLowestIndexedEthernetDevice)
{
    // A missing list is a failed query, whereas a list with no suitable interface is a successful
    // one without an address.
    EXPECT_TRUE(LinuxHostFacts(root).en0HardwareAddress().queryFailed) << "no interface list at all";

    interface("lo", 772, 1, "00:00:00:00:00:00", false);
    interface("veth0", 1, 2, "aa:aa:aa:aa:aa:aa", false);
    const auto none = LinuxHostFacts(root).en0HardwareAddress();
    EXPECT_FALSE(none.queryFailed);
    EXPECT_EQ(none.bytes, std::nullopt) << "only loopback and a virtual interface";

    // eth0 must win with index 3: eth1 has 7, though it is written first, and ib0 has the lower
    // index 2 but is of type 32, not 1.
    interface("eth1", 1, 7, "02:00:00:00:00:07", true);
    interface("eth0", 1, 3, "02:fc:00:00:00:0b", true);
    interface("ib0", 32, 2, "80:00:00:48:fe:80", true);
    EXPECT_EQ(LinuxHostFacts(root).en0HardwareAddress().bytes,
        (std::vector<std::uint8_t>{0x02, 0xFC, 0x00, 0x00, 0x00, 0x0B}));

    // The name alone decides here: en0 is chosen despite its higher index 9 and no backing device.
    interface("en0", 1, 9, "00:11:22:33:44:55", false);
    EXPECT_EQ(LinuxHostFacts(root).en0HardwareAddress().bytes,
        (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // A bad address on en0 gives no address at all; the search does not go back to eth0.
    write("sys/class/net/en0/address", "00:11:2\n");
    EXPECT_EQ(LinuxHostFacts(root).en0HardwareAddress().bytes, std::nullopt) << "a malformed address";
}

TEST(MachineFacts, EachQueryAnswersAndTheUUIDIsStable)
{
    // The real machine's values are unknown here, so only repeatable answers and the form of the
    // local name are checked. Both UUID buffers start zeroed, so they can be compared even when
    // the query fails.
    const host::HostFacts& facts = host::hostFacts();
    UUIDBytes first{}, second{};
    const int error = facts.hardwareUUID(first);
    EXPECT_EQ(facts.hardwareUUID(second), error);
    EXPECT_EQ(first, second);
    std::string model;
    facts.modelIdentifier(model);
    facts.computerName();
    facts.en0HardwareAddress();
    if (const auto name = facts.localHostName()) {
        EXPECT_FALSE(name->empty());
        EXPECT_EQ(name->find('.'), std::string::npos);
    }
}

// A double that answers nothing, to see that installing and restoring reach the seam.
struct Silent : host::HostFacts {
    int hardwareUUID(UUIDBytes&) const override { return EIO; }
    int modelIdentifier(std::string&) const override { return EIO; }
    std::optional<std::string> computerName() const override { return std::nullopt; }
    std::optional<std::string> localHostName() const override { return std::nullopt; }
    host::HardwareAddress en0HardwareAddress() const override { return {true, std::nullopt}; }
};

TEST(ScopedHostFacts, InstallsForItsScopeAndNests)
{
    const host::HostFacts* machine = &host::hostFacts();
    // Declared outside the blocks, the doubles outlive the guards that install them. Addresses are
    // compared, since only identity shows which object is installed.
    Silent outer, inner;
    {
        host::ScopedHostFacts first(outer);
        EXPECT_EQ(&host::hostFacts(), &outer);
        {
            host::ScopedHostFacts second(inner);
            EXPECT_EQ(&host::hostFacts(), &inner);
        }
        EXPECT_EQ(&host::hostFacts(), &outer);
    }
    EXPECT_EQ(&host::hostFacts(), machine);
}

}  // namespace
