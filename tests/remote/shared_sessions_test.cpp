// How tasks over shared connections spread over the masters of one host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "RemoteTestSupport.h"
#include "SharedConnections.h"

namespace {

using namespace remotetest;
using drelm::remote::kSessionsPerMaster;
using drelm::remote::SharedConnection;
using drelm::remote::sharedSocketPath;
using drelm::remote::takeSession;

TEST(SharedSessions, AServerFullOfSessionsSendsTheNextToAnotherMaster)
{
    TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    std::vector<SharedConnection*> taken;
    for (int i = 0; i < 2 * kSessionsPerMaster + 1; ++i)
        taken.push_back(&takeSession("render", "build-7"));
    for (int i = 0; i < static_cast<int>(taken.size()); ++i)
        EXPECT_EQ(taken[i]->socket, sharedSocketPath("render", "build-7", i / kSessionsPerMaster)) << i;
    EXPECT_NE(sharedSocketPath("render", "build-7", 1), sharedSocketPath("render", "build-7", 0));
    // Another host has masters of its own.
    EXPECT_EQ(takeSession("render", "build-8").socket, sharedSocketPath("render", "build-8", 0));
    // A session that ends makes room on its master again.
    --taken[3]->sessions;
    EXPECT_EQ(&takeSession("render", "build-7"), taken[0]);
    EXPECT_EQ(&takeSession("render", "build-7"), taken.back());
}

// ssh -O check as the master answers it: in time with 0, with a failure, or not at all.
TEST(SharedSessions, MasterRespondsOnlyWhenTheCheckSucceedsInTime)
{
    TempDir runtime;
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    const std::string bin = runtime / "bin";
    std::filesystem::create_directories(bin);
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    SharedConnection& connection = drelm::remote::sharedConnection(sharedSocketPath("render", "check-1"), "render", "check-1");
    const struct {
        const char* script;
        bool responds;
    } cases[] = { { "exit 0", true }, { "exit 255", false }, { "exec sleep 30", false } };
    for (const auto& c : cases) {
        writeFile(bin + "/ssh", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(drelm::remote::masterResponds(connection), c.responds) << c.script;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.script;
        EXPECT_EQ(children(), 0u) << c.script;
    }
}

} // namespace
