#pragma once
// Loopback servers and small helpers for the server access checker's tests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "drelm/CServerAccessChecker.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/UniqueFd.h"

namespace checker_support {

inline drelm::CServerAccessCheckerRef checker(const std::string& url)
{
    return drelm::CServerAccessCheckerRef(new drelm::CServerAccessChecker(nimcore::CURLRef(new nimcore::CURL(url.c_str()))));
}

// A socket bound to a free port of `host` (an IPv4 address or a bracketed IPv6
// one), listening unless told otherwise; false when the host has no such address.
class Listener {
public:
    explicit Listener(const std::string& host, bool listening = true)
        : _host(host)
    {
        const bool ipv6 = host.starts_with('[');
        sockaddr_storage storage{};
        socklen_t length;
        if (ipv6) {
            auto& sin6 = reinterpret_cast<sockaddr_in6&>(storage);
            sin6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &sin6.sin6_addr);
            length = sizeof sin6;
        } else {
            auto& sin = reinterpret_cast<sockaddr_in&>(storage);
            sin.sin_family = AF_INET;
            inet_pton(AF_INET, host.c_str(), &sin.sin_addr);
            length = sizeof sin;
        }
        _fd.reset(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        if (!_fd || ::bind(_fd.get(), address, length) != 0 || ::getsockname(_fd.get(), address, &length) != 0
            || (listening && ::listen(_fd.get(), 16) != 0)) {
            _fd.reset();
            return;
        }
        _port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                           : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }

    explicit operator bool() const { return bool(_fd); }
    int port() const { return _port; }
    std::string url() const { return "tcp://" + _host + ":" + std::to_string(_port); }

private:
    std::string _host;
    nimcore::UniqueFd _fd;
    int _port = 0;
};

// A port of `host` with nothing listening (free a moment ago).
inline int closedPort(const std::string& host = "127.0.0.1")
{
    return Listener(host, false).port();
}

// With no connection recorded, ourAddress refuses to answer.
inline void expectNoOurAddress(const drelm::CServerAccessChecker& c, const std::string& url)
{
    try {
        c.ourAddress();
        ADD_FAILURE() << "ourAddress answered";
    } catch (const nimcore::CParamException& e) {
        EXPECT_EQ(e.getType(), nimcore::kParamExceptionType);
        EXPECT_EQ(std::string(e.getMessage()), "haven't connected to server " + url);
    }
}

// A checker of the server listening at `url` reaches it and holds our address
// only from that check until the next one.
inline void expectReachedAndForgotten(const std::string& url)
{
    SCOPED_TRACE(url);
    const auto c = checker(url);
    expectNoOurAddress(*c, url);
    ASSERT_EQ(c->checkServerAccess(5), drelm::kAccessOK);
    EXPECT_EQ(c->ourAddress()->getString(false)->str(), url) << "a local server: our end has its address";
    EXPECT_EQ(c->checkHostAccess(5), drelm::kAccessOK);
    {
        SCOPED_TRACE("a later check forgets it");
        expectNoOurAddress(*c, url);
    }
    EXPECT_EQ(c->serverAddress()->getString(false)->str(), url);
}

// Nothing listens at `url`: the host answers, the connect is refused, and no address is recorded.
inline void expectRefused(const std::string& url)
{
    SCOPED_TRACE(url);
    const auto c = checker(url);
    EXPECT_EQ(c->checkHost(5), drelm::kAccessOK);
    EXPECT_EQ(c->checkServer(5), drelm::kAccessConnectFailed);
    EXPECT_EQ(c->checkServerAccess(5), drelm::kAccessConnectFailed);
    expectNoOurAddress(*c, url);
}

}  // namespace checker_support
