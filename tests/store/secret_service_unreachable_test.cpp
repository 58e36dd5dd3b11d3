// The Secret Service backend where no Secret Service can be reached: a clear
// exception at once, never an autolaunched bus or a wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "PasswordStoreDouble.h"
#include "drelm/CPasswordUtils.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using drelm::CPasswordUtils;
using nimcore::CSTR;
using nimcore::CStringRef;
using testing_support::ScopedEnv;

namespace {

class NoSecretService : public testing::Test {
protected:
    // Each operation fails within a second with a message that holds `expected`.
    void expectEveryOperationFails(const std::string& expected)
    {
        const std::function<void()> operations[] = {
            [] { CPasswordUtils::setClusterAdminPassword(CSTR("admin"), CSTR("h"), CSTR("pw")); },
            [] { CPasswordUtils::getClusterUserPassword(CSTR("admin"), CSTR("h")); },
            [] { CPasswordUtils::removeServiceControllerPassword(CSTR("admin"), CSTR("h")); },
        };
        for (const auto& operation : operations) {
            const auto start = std::chrono::steady_clock::now();
            try {
                operation();
                ADD_FAILURE() << "no exception";
            } catch (const nimcore::CParamException& e) {
                EXPECT_NE(std::string(e.getMessage()).find(expected), std::string::npos) << e.getMessage();
                EXPECT_NE(std::string(e.getMessage()).find("pick the memory store"), std::string::npos)
                    << e.getMessage();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        }
    }

    const testing_support::TempDir _runtime{"drelm-no-bus"};
    store_test::ScopedBackend _backend{nimcore::PasswordUtilities::makeSecretServiceBackend()};
};

TEST_F(NoSecretService, WithoutASessionBus)
{
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", _runtime.path());
    // Enough for an autolaunch to be tried, were it allowed.
    ScopedEnv display("DISPLAY", ":0");
    expectEveryOperationFails("no Secret Service can be reached: there is no D-Bus session bus");
}

TEST_F(NoSecretService, WithABusAddressWhereNothingListens)
{
    const std::string bus = _runtime / "bus";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bus.copy(address.sun_path, sizeof address.sun_path - 1);
    // Bound but never listening: a connect is refused at once.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ScopedEnv busAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", _runtime.path());
    expectEveryOperationFails("Secret Service: couldn't ");
    close(fd);
}

}  // namespace
