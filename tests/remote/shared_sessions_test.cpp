// How tasks over shared connections spread over the masters of one host.
#include <gtest/gtest.h>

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

} // namespace
