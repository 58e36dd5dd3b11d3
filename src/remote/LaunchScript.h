#pragma once
// The launch script: the shell line, the shell's login-profile preamble and the
// command line, in a new file that only its owner may read, write and run.

#include <string>
#include <string_view>

namespace drelm::remote {

// The login-profile preamble for `shell` (compared exactly), or empty for a shell without one.
std::string_view profilePreamble(const char* shell);

// Creates `path` (it must not exist) with mode 0700 whatever the umask and writes
// "#!shell" (/bin/sh for a null shell), the preamble and `commandLine`. A failed
// creation is a CException of type 4 with errno, a short write a CParamException;
// a file made before the failure is removed.
void writeLaunchScript(const std::string& path, const char* shell, std::string_view commandLine);

} // namespace drelm::remote
