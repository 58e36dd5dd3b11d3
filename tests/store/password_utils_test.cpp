/*
 * Checks how CPasswordUtils builds the account name and what it passes to the password store,
 * without a real keyring. The name rules are tested directly, the calls against a strict mock, and
 * the visible results of storing, reading and removing against a memory store. The password calls
 * take no store as an argument: a ScopedBackend chooses it, so one has to be alive before the
 * first call and until after the last. The last tests call PasswordUtilities itself, for its
 * argument checks and for the nesting of such scopes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "PasswordKinds.h"
#include "PasswordStoreDouble.h"
#include "drelm/CPasswordUtils.h"
#include "support/Text.h"

using drelm::CPasswordUtils;
using nimcore::CNullPointerException;
using nimcore::CSTR;
using nimcore::CStringRef;
using nimcore::PasswordUtilities;
using store_test::Kind;
using store_test::kKinds;
using store_test::ScopedBackend;
using testing::_;
using testing::Return;
using testing::StrictMock;
using testing_support::text;

namespace {

// The tests wrap this in StrictMock, where a call without a matching expectation is a failure.
// That is how they show that nothing else reaches the store.
class RecordingBackend : public nimcore::CPasswordBackend {
public:
    MOCK_METHOD(void, store, (std::string_view, std::string_view, std::string_view, bool), (override));
    MOCK_METHOD(CStringRef, lookup, (std::string_view, std::string_view), (override));
    MOCK_METHOD(void, remove, (std::string_view, std::string_view), (override));
};

TEST(CombineNameAndHost, NameDotHostOrTheHostAlone)
{
    // The text is joined as given: blanks and letter case stay, so " Admin " and " Host " give "
    // Admin . Host ". The row with % signs would come out changed if a name or host were used as a
    // format.
    const struct {
        const char* name;  // null: a null reference
        const char* host;
        const char* account;
    } cases[] = {
        {"admin", "cluster.local", "admin.cluster.local"},
        {"render", "10.0.0.7", "render.10.0.0.7"},
        {nullptr, "cluster.local", "cluster.local"},
        {"", "cluster.local", "cluster.local"},
        {"admin", "", "admin."},
        {" Admin ", " Host ", " Admin . Host "},
        {"a%@b", "c%sd", "a%@b.c%sd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(text(CPasswordUtils::combineNameAndHost(CSTR(c.name), CSTR(c.host))), c.account);
    }
}

TEST(CombineNameAndHost, TheHostAloneIsACopy)
{
    const CStringRef host = CSTR("cluster.local");
    // Compares the addresses of the objects, not their texts. `host` is still held here, so a new
    // object can't have been given the same address.
    EXPECT_NE(CPasswordUtils::combineNameAndHost(CStringRef(), host).get(), host.get());
}

TEST(CombineNameAndHost, ANullHostThrowsWhateverTheName)
{
    // The cast is needed: with a bare nullptr the list would have two element types and the loop
    // wouldn't compile.
    for (const char* name : {"admin", "", static_cast<const char*>(nullptr)}) {
        try {
            // The three names take both ways through the function, joining and the host alone, and
            // neither may let a null host pass.
            CPasswordUtils::combineNameAndHost(CSTR(name), CStringRef());
            ADD_FAILURE() << "no exception";
        } catch (const CNullPointerException& e) {
            EXPECT_STREQ(e.getMessage(), "Error: host is null!");
        }
    }
}

// Every operation hands the store its kind's service code, the account name and a true flag.
TEST(PasswordUtilsStoreCalls, EachKindPassesItsServiceAndTheAccount)
{
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.service);
        // A new mock for each kind. It is declared before the scope and so outlives it; its
        // expectations are checked when its last owner lets go, at the end of this turn of the
        // loop.
        auto backend = std::make_shared<StrictMock<RecordingBackend>>();
        ScopedBackend scope(backend);
        // Without Times() or an action, an expectation means exactly one call. The string_view
        // arguments are compared by their characters, so the account must read
        // "admin.cluster.local" wherever its buffer is.
        EXPECT_CALL(*backend, store(std::string_view(kind.service), std::string_view("admin.cluster.local"),
                                    std::string_view("pw"), true));
        EXPECT_CALL(*backend, lookup(std::string_view(kind.service), std::string_view("admin.cluster.local")))
            .WillOnce(Return(CSTR("pw")));
        EXPECT_CALL(*backend, remove(std::string_view(kind.service), std::string_view("admin.cluster.local")));
        kind.set(CSTR("admin"), CSTR("cluster.local"), CSTR("pw"));
        EXPECT_EQ(text(kind.get(CSTR("admin"), CSTR("cluster.local"))), "pw");
        kind.remove(CSTR("admin"), CSTR("cluster.local"));
    }
}

TEST(PasswordUtilsStoreCalls, ANullHostNeverReachesTheStore)
{
    // No expectation is set on purpose: if a null host got as far as the store, StrictMock would
    // report the call.
    auto backend = std::make_shared<StrictMock<RecordingBackend>>();
    ScopedBackend scope(backend);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.service);
        // Both kinds of name are tried, since a null name takes the host-alone way through the
        // account rule.
        for (const CStringRef& name : {CSTR("admin"), CStringRef()}) {
            EXPECT_THROW(kind.set(name, CStringRef(), CSTR("pw")), CNullPointerException);
            EXPECT_THROW(kind.get(name, CStringRef()), CNullPointerException);
            EXPECT_THROW(kind.remove(name, CStringRef()), CNullPointerException);
        }
    }
}

TEST(PasswordUtilsStoreCalls, TheStoresExceptionsPassThrough)
{
    auto backend = std::make_shared<StrictMock<RecordingBackend>>();
    ScopedBackend scope(backend);
    // The return type has to be written out. The body has no return statement, so it would be
    // deduced as void, which doesn't fit lookup().
    EXPECT_CALL(*backend, lookup(_, _)).WillOnce([](auto, auto) -> CStringRef {
        nimcore::throwParam("keyring is locked");
    });
    try {
        CPasswordUtils::getClusterUserPassword(CSTR("u"), CSTR("h"));
        ADD_FAILURE() << "no exception";
    } catch (const nimcore::CParamException& e) {
        EXPECT_STREQ(e.getMessage(), "keyring is locked");
    }
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty memory store
// and has nothing to clean up.
class MemoryStore : public testing::Test {
protected:
    ScopedBackend _scope{PasswordUtilities::makeMemoryBackend()};
};

TEST_F(MemoryStore, EachKindRoundTripsPasswordsAsGiven)
{
    for (const Kind& kind : kKinds) {
        // The empty password matters here: it must read back as "" and not as a null reference,
        // which means no item. text() tells them apart, since it gives "(null)" for null.
        for (const char* password : {"s3cret", "with  spaces ", "ünïcødé 密码 🔑", "", "line\nfeed"}) {
            SCOPED_TRACE(std::string(kind.service) + " " + password);
            kind.set(CSTR("render"), CSTR("10.0.0.7"), CSTR(password));
            EXPECT_EQ(text(kind.get(CSTR("render"), CSTR("10.0.0.7"))), password);
            kind.remove(CSTR("render"), CSTR("10.0.0.7"));
            EXPECT_TRUE(kind.get(CSTR("render"), CSTR("10.0.0.7")).isNull());
        }
    }
}

TEST_F(MemoryStore, MissingItemsReadAsNullAndRemoveQuietly)
{
    EXPECT_TRUE(CPasswordUtils::getClusterAdminPassword(CSTR("nobody"), CSTR("nowhere")).isNull());
    EXPECT_NO_THROW(CPasswordUtils::removeClusterAdminPassword(CSTR("nobody"), CSTR("nowhere")));
}

TEST_F(MemoryStore, StoringAgainReplaces)
{
    // The first password is longer than the second, so any rest of it left behind the new text
    // would show in the comparison.
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("h"), CSTR("first, and long enough to be on the heap"));
    CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("h"), CSTR("second"));
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("admin"), CSTR("h"))), "second");
}

TEST_F(MemoryStore, ANullAndAnEmptyNameFindEachOthersItem)
{
    // A null and an empty name both lead to the account "cluster.local", so the two forms can be
    // mixed freely between the calls.
    CPasswordUtils::setClusterAdminPassword(CStringRef(), CSTR("cluster.local"), CSTR("pw"));
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR(""), CSTR("cluster.local"))), "pw");
    CPasswordUtils::removeClusterAdminPassword(CSTR(""), CSTR("cluster.local"));
    EXPECT_TRUE(CPasswordUtils::getClusterAdminPassword(CStringRef(), CSTR("cluster.local")).isNull());
}

TEST_F(MemoryStore, KindsAreSeparateItems)
{
    CPasswordUtils::setClusterAdminPassword(CSTR("n"), CSTR("h"), CSTR("admin pw"));
    CPasswordUtils::setClusterUserPassword(CSTR("n"), CSTR("h"), CSTR("user pw"));
    CPasswordUtils::removeClusterUserPassword(CSTR("n"), CSTR("h"));
    EXPECT_TRUE(CPasswordUtils::getClusterUserPassword(CSTR("n"), CSTR("h")).isNull());
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("n"), CSTR("h"))), "admin pw");
    // Nothing was stored for this third kind, so it must not find the admin item that is still
    // there under the same account.
    EXPECT_TRUE(CPasswordUtils::getServiceControllerPassword(CSTR("n"), CSTR("h")).isNull());
}

// The account name is one text: a name with a full stop and its host meet another split.
TEST_F(MemoryStore, TheAccountNameAloneNamesTheItem)
{
    // "a.b" with "c" and "a" with "b.c" both join to "a.b.c". Different pairs can therefore read
    // and overwrite each other's item within a kind.
    CPasswordUtils::setClusterAdminPassword(CSTR("a.b"), CSTR("c"), CSTR("pw"));
    EXPECT_EQ(text(CPasswordUtils::getClusterAdminPassword(CSTR("a"), CSTR("b.c"))), "pw");
}

TEST(PasswordUtilitiesArguments, NullTextsAreNamed)
{
    ScopedBackend scope(PasswordUtilities::makeMemoryBackend());
    // Each row has one null argument, and the message must name that one.
    const struct {
        const char* service;
        const char* account;
        const char* password;
        const char* message;
    } cases[] = {
        {nullptr, "a", "p", "Error: service is null!"},
        {"s", nullptr, "p", "Error: account is null!"},
        {"s", "a", nullptr, "Error: password is null!"},
    };
    for (const auto& c : cases) {
        try {
            PasswordUtilities::rememberPassword(CSTR(c.service), CSTR(c.account), CSTR(c.password), true);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const CNullPointerException& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }
    // Reading and removing refuse nulls as well; here the type of the exception is enough.
    EXPECT_THROW(PasswordUtilities::getPassword(CSTR("s"), CStringRef(), true), CNullPointerException);
    EXPECT_THROW(PasswordUtilities::removePassword(CStringRef(), CSTR("a"), true), CNullPointerException);
}

TEST(PasswordUtilitiesBackend, EachMemoryStoreIsItsOwn)
{
    ScopedBackend first(PasswordUtilities::makeMemoryBackend());
    PasswordUtilities::rememberPassword(CSTR("s"), CSTR("a"), CSTR("p"), true);
    {
        // Takes the place of the first store until the closing brace, then puts it back. Such
        // scopes have to end in the reverse order of their start, as nested blocks do.
        ScopedBackend second(PasswordUtilities::makeMemoryBackend());
        EXPECT_TRUE(PasswordUtilities::getPassword(CSTR("s"), CSTR("a"), true).isNull());
    }
    // The first store still has its item, so it was set aside and not emptied.
    EXPECT_EQ(text(PasswordUtilities::getPassword(CSTR("s"), CSTR("a"), true)), "p");
}

}  // namespace
