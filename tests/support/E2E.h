#pragma once
// End-to-end tests need the services that scripts/test-hosts provides. Without
// them a test skips with the reason, except under DRELM_REQUIRE_E2E=1 (CI), where
// a missing service is a failure.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

inline std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class E2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (environment("DRELM_E2E") == "1")
            return;
        if (environment("DRELM_REQUIRE_E2E") == "1")
            FAIL() << "DRELM_E2E is not set (run through scripts/test-hosts) and DRELM_REQUIRE_E2E=1 forbids a skip";
        GTEST_SKIP() << "DRELM_E2E is not set: run through scripts/test-hosts";
    }
};

}  // namespace testing_support
