// Linux answers a loopback connect to a closed port only after EINPROGRESS;
// some systems refuse at once. This binary's own connect() does that for one
// armed port, so the checker meets both kinds of refusal.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CheckerSupport.h"

namespace {

std::atomic<int> refusedPort{0};

class RefuseAtOnce {
public:
    explicit RefuseAtOnce(int port) { refusedPort = port; }
    ~RefuseAtOnce() { refusedPort = 0; }
};

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    const int port = refusedPort.load();
    if (port && address && address->sa_family == AF_INET
        && ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == port) {
        errno = ECONNREFUSED;
        return -1;
    }
    return next(fd, address, length);
}

namespace {

TEST(ServerAccessChecker, RefusalReportedAtOnceIsAnAnswerToo)
{
    const int port = checker_support::closedPort();
    const RefuseAtOnce refusing(port);
    checker_support::expectRefused("tcp://127.0.0.1:" + std::to_string(port));
}

}  // namespace
