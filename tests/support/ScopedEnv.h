#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

// Sets an environment variable for a scope, or unsets it when `value` is null,
// and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : _name(name)
    {
        if (const char* old = std::getenv(name))
            _old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value)
        : ScopedEnv(name, value.c_str())
    {
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { _old ? ::setenv(_name.c_str(), _old->c_str(), 1) : ::unsetenv(_name.c_str()); }

private:
    std::string _name;
    std::optional<std::string> _old;
};

}  // namespace testing_support
