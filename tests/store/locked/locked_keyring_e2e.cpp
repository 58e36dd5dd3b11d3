// The keyring locked while passwords are stored in it: every operation says
// so, and none reads as "not stored" or as done. A binary of its own, since
// the keyring stays locked for the rest of the run (unlocking takes a prompt).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "drelm/CPasswordUtils.h"
#include "store/KeyringClients.h"
#include "store/PasswordKinds.h"
#include "store/PasswordStoreDouble.h"
#include "support/E2E.h"
#include "support/Text.h"

using nimcore::CParamException;
using nimcore::CSTR;
using store_test::Kind;
using store_test::kKinds;
using testing_support::text;

namespace {

constexpr const char* kUnlockAdvice
    = "the keyring is locked; unlock it (log in to the desktop session again, or unlock the login keyring in the "
      "keyring manager), then try again";

// Expects `operation` to fail with the message that starts with `start` and
// tells how to unlock the keyring.
void expectLocked(const std::function<void()>& operation, const std::string& start)
{
    try {
        operation();
        ADD_FAILURE() << "no exception: " << start;
    } catch (const CParamException& e) {
        const std::string message = e.getMessage();
        EXPECT_EQ(message.rfind(start, 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(kUnlockAdvice)) << message;
    }
}

class LockedKeyringE2E : public testing_support::E2ETest {
protected:
    store_test::ScopedBackend _secretService{nullptr};
};

TEST_F(LockedKeyringE2E, GetSetAndRemoveSayTheKeyringIsLocked)
{
    for (const Kind& kind : kKinds)
        kind.set(CSTR("render"), CSTR("10.0.0.7"), CSTR("Lk1-stored-before-the-lock"));
    ASSERT_TRUE(store_test::lockDefaultCollection());

    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.service);
        const std::string item = std::string(kind.service) + " render.10.0.0.7";
        expectLocked([&] { kind.get(CSTR("render"), CSTR("10.0.0.7")); },
            "Secret Service: couldn't read the password of " + item + ": ");
        expectLocked([&] { kind.remove(CSTR("render"), CSTR("10.0.0.7")); },
            "Secret Service: couldn't remove the password of " + item + ": ");
        expectLocked([&] { kind.set(CSTR("render"), CSTR("10.0.0.7"), CSTR("Lk2-never-stored")); },
            "Secret Service: couldn't store the password of " + item + ": ");
        // Nothing stored where the store can no longer look is missing either.
        expectLocked([&] { kind.get(CSTR("nobody"), CSTR("10.0.0.7")); },
            std::string("Secret Service: couldn't read the password of ") + kind.service + " nobody.10.0.0.7: ");
        expectLocked([&] { kind.remove(CSTR("nobody"), CSTR("10.0.0.7")); },
            std::string("Secret Service: couldn't remove the password of ") + kind.service + " nobody.10.0.0.7: ");
        // The item is still there, locked.
        EXPECT_EQ(store_test::lockedItems(kind.service, "render.10.0.0.7"), 1);
    }
}

}  // namespace
