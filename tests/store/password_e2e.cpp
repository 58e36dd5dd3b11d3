// The cluster password store against a real keyring on a private session bus
// (scripts/with-keyring), checked also through another Secret Service client.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KeyringClients.h"
#include "PasswordKinds.h"
#include "PasswordStoreDouble.h"
#include "drelm/CPasswordUtils.h"
#include "support/ConsoleCapture.h"
#include "support/E2E.h"
#include "support/Files.h"
#include "support/Text.h"

using drelm::CPasswordUtils;
using nimcore::CSTR;
using nimcore::CStringRef;
using store_test::defaultCollectionLabels;
using store_test::Kind;
using store_test::kKinds;
using store_test::secretTool;
using testing_support::environment;
using testing_support::readFile;
using testing_support::text;

namespace {

// The logs of the harness that this run can read, and the keyring's files.
std::vector<std::filesystem::path> filesThatMustNotHoldAPassword()
{
    namespace fs = std::filesystem;
    // Both searches go through one error_code. A directory that can't be opened gives an end
    // iterator, so its loop runs zero times instead of throwing.
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path home = environment("HOME");
    // Takes the direct entries of a directory and doesn't descend, unlike the recursive walk of
    // /var/log below.
    auto add = [&](const fs::path& dir, const std::string& suffix) {
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file(ec) && entry.path().string().ends_with(suffix))
                files.push_back(entry.path());
    };
    add(home.parent_path(), ".log");
    add(home / ".local/share/keyrings", ".keyring");
    // Inside test-hosts /var/log is the run's own.
    if (!environment("DRELM_E2E_DIR").empty())
        for (const auto& entry : fs::recursive_directory_iterator("/var/log", ec))
            if (entry.is_regular_file(ec))
                files.push_back(entry.path());
    return files;
}

// Fixture for tests that write to the real keyring. A test wraps what it stores in password(),
// which notes the text; TearDown then takes the items out and looks for the noted texts in the
// captured console lines and in the files listed above. A password stored without password() isn't
// looked for.
class PasswordStoreE2E : public testing_support::E2ETest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP and FAIL return from the base SetUp alone, so its outcome has to be asked for
        // here before the fixture goes on.
        E2ETest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        _active = true;
        _console.emplace();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed. Without this check the code
        // below would use an empty _console and touch a keyring that the run may not have.
        if (!_active)
            return;
        // The lines are copied before reset() destroys the capture. From then on the previous sink
        // is back, so what the removals below log is not searched.
        const std::vector<std::string> consoleLines = _console->lines();
        _console.reset();
        // Clears what a test left behind, also after a failed check: 4 names, 3 hosts and 3 kinds
        // make 36 removals, and removing an item that isn't there does no harm. A test that stores
        // under a new name or host must add it here, or its item stays for the tests after it.
        for (const auto& name : {"admin", "", "n", "render"})
            for (const auto& host : {"cluster.local", "", "10.0.0.7"})
                for (auto remove : {CPasswordUtils::removeClusterAdminPassword, CPasswordUtils::removeClusterUserPassword,
                                    CPasswordUtils::removeServiceControllerPassword})
                    remove(CSTR(name), CSTR(host));
        // This is a plain substring search. An empty password would be found at position 0 of any
        // line and fail the test, so don't pass one to password().
        for (const std::string& password : _passwords) {
            for (const auto& line : consoleLines)
                EXPECT_EQ(line.find(password), std::string::npos) << "the console log holds a password";
            for (const auto& file : filesThatMustNotHoldAPassword())
                EXPECT_EQ(readFile(file).find(password), std::string::npos) << file << " holds a password";
        }
    }

    // A password this test stores, to be looked for where it must not be.
    CStringRef password(const std::string& value)
    {
        // Noted before the caller stores it, so the search in TearDown happens even when the store
        // call throws. Use a distinctive text: a short one such as "pw" could turn up in a log by
        // chance.
        _passwords.push_back(value);
        return CSTR(value.c_str());
    }

    // True once the base SetUp has let the test run; TearDown does its work only then.
    bool _active = false;
    store_test::ScopedBackend _secretService{nullptr};
    // Optional, so that capturing starts in SetUp and can end in the middle of TearDown, before
    // the fixture itself is destroyed.
    std::optional<testing_support::ConsoleCapture> _console;
    std::vector<std::string> _passwords;
};

TEST_F(PasswordStoreE2E, EachKindIsStoredReadBackAndRemoved)
{
    for (const Kind& kind : kKinds) {
        // Apart from a plain text, these hold a double space, a tab and multi-byte UTF-8, which
        // must come back byte for byte through both clients.
        for (const std::string value : {"Zq7-kind-secret", "two words  and a tab\there", "pässwörd ключ 密码 🔑"}) {
            SCOPED_TRACE(kind.service);
            // The service code makes the password differ between kinds: for CLad the first value
            // becomes "Zq7-kind-secret CLad". A kind that read another kind's item would thus give
            // the wrong text.
            const CStringRef pw = password(value + " " + kind.service);
            kind.set(CSTR("render"), CSTR("10.0.0.7"), pw);
            EXPECT_EQ(text(kind.get(CSTR("render"), CSTR("10.0.0.7"))), pw->str());
            // Another client finds it under the service code and account name.
            EXPECT_EQ(secretTool(std::string("lookup service ") + kind.service + " account render.10.0.0.7"),
                      pw->str());
            kind.remove(CSTR("render"), CSTR("10.0.0.7"));
            // A removed item reads as a null reference, not as an empty password.
            EXPECT_TRUE(kind.get(CSTR("render"), CSTR("10.0.0.7")).isNull());
        }
    }
}

TEST_F(PasswordStoreE2E, ItemsAreLabelledInTheDefaultCollection)
{
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("cluster.local"), password("Lb4-label-check"));
    const std::string found = secretTool("search --all service CLad account admin.cluster.local");
    // The line feed in the pattern makes the label end right after the account name; a label with
    // more text behind it fails.
    EXPECT_NE(found.find("label = DrelmUtil CLad admin.cluster.local\n"), std::string::npos);
    // The search above isn't limited to a collection, so this second look shows that the item is
    // in the default one.
    EXPECT_NE(defaultCollectionLabels().find("string \"DrelmUtil CLad admin.cluster.local\""), std::string::npos);
}

TEST_F(PasswordStoreE2E, StoringAgainReplacesTheItem)
{
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("cluster.local"), password("Rp1-first"));
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("cluster.local"), password("Rp2-second"));
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("admin"), CSTR("cluster.local"))), "Rp2-second");
    const std::string found = secretTool("search --all service CLad account admin.cluster.local");
    // The first and the last match are at the same place when the label occurs no more than once.
    // The read above has already shown that there is an item.
    EXPECT_EQ(found.find("label = "), found.rfind("label = ")) << "more than one item";
}

TEST_F(PasswordStoreE2E, AccountNameRules)
{
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("cluster.local"), password("An1-named"));
    EXPECT_EQ(secretTool("lookup service CLad account admin.cluster.local"), "An1-named");

    // A null name and an empty one both give the host alone, "cluster.local", so what is stored
    // with one is read and removed with the other.
    CPasswordUtils::setClusterAdminPassword(CStringRef(), CSTR("cluster.local"), password("An2-host-alone"));
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR(""), CSTR("cluster.local"))), "An2-host-alone");
    EXPECT_EQ(secretTool("lookup service CLad account cluster.local"), "An2-host-alone");
    CPasswordUtils::removeClusterAdminPassword(CSTR(""), CSTR("cluster.local"));
    EXPECT_TRUE(CPasswordUtils::getClusterAdminPassword(CStringRef(), CSTR("cluster.local")).isNull());

    // An empty host is accepted, unlike a null one, and the full stop stays: "admin" and "" give
    // "admin.".
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR(""), password("An3-empty-host"));
    EXPECT_EQ(secretTool("lookup service CLad account admin."), "An3-empty-host");
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("admin"), CSTR(""))), "An3-empty-host");
}

TEST_F(PasswordStoreE2E, KindsAreSeparateItems)
{
    // Both items have the account n.cluster.local and differ in their service alone, so removing
    // one must leave the other.
    CPasswordUtils::setClusterAdminPassword(CSTR("n"), CSTR("cluster.local"), password("Ks1-admin"));
    CPasswordUtils::setClusterUserPassword(CSTR("n"), CSTR("cluster.local"), password("Ks2-user"));
    CPasswordUtils::removeClusterUserPassword(CSTR("n"), CSTR("cluster.local"));
    EXPECT_TRUE(CPasswordUtils::getClusterUserPassword(CSTR("n"), CSTR("cluster.local")).isNull());
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("n"), CSTR("cluster.local"))), "Ks1-admin");
}

TEST_F(PasswordStoreE2E, ANullHostThrowsAndStoresNothing)
{
    for (const Kind& kind : kKinds) {
        try {
            // The argument is evaluated before set() throws, so TearDown also looks for this
            // password in the logs and keyring files.
            kind.set(CSTR("admin"), CStringRef(), password("Nh1-never-stored"));
            // Reached when set() returns normally. The try block is there because the message is
            // checked too, and EXPECT_THROW checks just the type.
            ADD_FAILURE() << "no exception";
        } catch (const nimcore::CNullPointerException& e) {
            EXPECT_STREQ(e.getMessage(), "Error: host is null!");
        }
        EXPECT_THROW(kind.get(CStringRef(), CStringRef()), nimcore::CNullPointerException);
        EXPECT_THROW(kind.remove(CSTR("admin"), CStringRef()), nimcore::CNullPointerException);
    }
    // Searches by service without an account, so an item stored under any account name of that
    // service would be listed.
    EXPECT_EQ(secretTool("search --all service CLad").find("Nh1-never-stored"), std::string::npos);
}

// TearDown relies on this rule, as many of the items it removes were not stored by the test that
// just ran.
TEST_F(PasswordStoreE2E, RemovingAMissingItemIsNoFailure)
{
    EXPECT_NO_THROW(CPasswordUtils::removeServiceControllerPassword(CSTR("nobody"), CSTR("10.0.0.7")));
    EXPECT_TRUE(CPasswordUtils::getServiceControllerPassword(CSTR("nobody"), CSTR("10.0.0.7")).isNull());
}

}  // namespace
