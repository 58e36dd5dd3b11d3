// The Secret Service backend where no Secret Service can be reached: a clear
// exception at once, never an autolaunched bus or a wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "PasswordStoreDouble.h"
#include "drelm/CPasswordUtils.h"

using drelm::CPasswordUtils;
using nimcore::CSTR;
using nimcore::CStringRef;

namespace {

// Sets or unsets a variable for the test's length.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : _name(name)
    {
        if (const char* old = std::getenv(name))
            _old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnvironment() { _old ? setenv(_name, _old->c_str(), 1) : unsetenv(_name); }

private:
    const char* _name;
    std::optional<std::string> _old;
};

class NoSecretService : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/drelm-no-bus.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _runtime = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(_runtime); }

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

    std::string _runtime;
    store_test::ScopedBackend _backend{nimcore::PasswordUtilities::makeSecretServiceBackend()};
};

TEST_F(NoSecretService, WithoutASessionBus)
{
    ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", _runtime.c_str());
    // Enough for an autolaunch to be tried, were it allowed.
    ScopedEnvironment display("DISPLAY", ":0");
    expectEveryOperationFails("no Secret Service can be reached: there is no D-Bus session bus");
}

TEST_F(NoSecretService, WithABusAddressWhereNothingListens)
{
    const std::string bus = _runtime + "/bus";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bus.copy(address.sun_path, sizeof address.sun_path - 1);
    // Bound but never listening: a connect is refused at once.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ScopedEnvironment busAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", _runtime.c_str());
    expectEveryOperationFails("Secret Service: couldn't ");
    close(fd);
}

}  // namespace
