/*
 * Tells whether a server given by numeric address can be reached over TCP. The constructor turns
 * the URL into a socket address once and throws when the host is a name, since nothing is resolved
 * here. A full check probes the host with a non-blocking connect under the time limit, then makes
 * a second, blocking connection to learn which local address is used. Both public checks clear
 * that address first, though they are const, so ourAddress() throws unless the latest one
 * connected to the server.
 */
#include "drelm/CServerAccessChecker.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "HostLiteral.h"
#include "drelm/nimcore/UniqueFd.h"

namespace drelm {

using nimcore::UniqueFd;

namespace {

// NaN and negative limits wait not at all, and none waits for ever (poll's -1).
int pollMilliseconds(double timeLimit)
{
    const double ms = timeLimit * 1000.0;
    // Negated because a comparison with NaN is false, which sends NaN here along with zero and
    // negative limits.
    if (!(ms > 0))
        return 0;
    // Converting a double beyond int's range is undefined, so a limit of 1e7 seconds (1e10 ms) is
    // capped first.
    if (ms >= double(INT_MAX))
        return INT_MAX;
    return static_cast<int>(ms);
}

// Waits for the pending connection to answer; a signal does not cut the wait short.
bool answered(int fd, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so that repeated signals can't stretch the total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{fd, POLLOUT, 0};
    for (int wait = timeoutMs;;) {
        const int ready = ::poll(&entry, 1, wait);
        // poll reports POLLERR and POLLHUP unasked, so a refused connection also gives a positive
        // count; 0 means the time ran out, and a failure other than EINTR counts as no answer.
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
        // Rounded up, so 0.4 ms left still waits 1 ms. Past the deadline the difference is
        // negative, which poll would take as no limit, hence the clamp to 0: one last look without
        // waiting.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = int(std::max<decltype(left)>(left, 0));
    }
}

// The message as given, and the errno of the failed call for callers that look.
template <class... Args>
[[noreturn]] void throwParamWithErrno(int error, const char* format, const Args&... args)
{
    nimcore::CParamException e;
    e.init(0, error, "");
    e.concatMessage(format, args...);
    e.Throw();
}

}  // namespace

CServerAccessChecker::CServerAccessChecker(const CURLRef& serverAddress)
    : _serverAddress(serverAddress)
{
    if (!_serverAddress)
        nimcore::throwNull("serverAddress");
    _serverSocketAddress = serverSocketAddress(_serverAddress);
}

// The members go in reverse order: our address, the socket address, the server's URL.
CServerAccessChecker::~CServerAccessChecker() = default;

nimcore::CBufferRef CServerAccessChecker::serverSocketAddress(const CURLRef& url) const
{
    nimcore::CBufferRef buffer = net::socketAddressOf(*url);
    if (!buffer)
        nimcore::throwParam("server address %s couldn't be parsed", url->getStringWithoutPassword()->getUTF8Ptr());
    return buffer;
}

namespace {

// Borrows the address from the buffer it was made of, so it must not outlive that buffer; the
// checks use it only while _serverSocketAddress holds the bytes.
struct Target {
    const sockaddr* address;
    socklen_t length;
    int family;
};

Target targetOf(const nimcore::CBuffer& buffer)
{
    const auto* address = static_cast<const sockaddr*>(buffer.getBufferPtr());
    return {address, socklen_t(buffer.getLength()), address->sa_family};
}

UniqueFd streamSocket(const Target& target)
{
    UniqueFd fd(::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        throwParamWithErrno(errno, "couldn't create socket");
    return fd;
}

}  // namespace

EAccessResult CServerAccessChecker::checkServerAccess(double timeLimit) const
{
    _ourAddress = nullptr;
    // The probe goes first because it is bounded: a host that stays silent ends the check here,
    // before the blocking connect.
    const EAccessResult result = checkHost(timeLimit);
    return result == kAccessOK ? checkServer(timeLimit) : result;
}

EAccessResult CServerAccessChecker::checkHostAccess(double timeLimit) const
{
    _ourAddress = nullptr;
    return checkHost(timeLimit);
}

EAccessResult CServerAccessChecker::checkHost(double timeLimit) const
{
    const Target target = targetOf(*_serverSocketAddress);
    const UniqueFd fd = streamSocket(target);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0)
        throwParamWithErrno(errno, "couldn't get socket params");
    if (::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throwParamWithErrno(errno, "couldn't set socket params");

    if (::connect(fd.get(), target.address, target.length) == 0)
        return kAccessOK;
    switch (errno) {
    case EINPROGRESS:
        // Any answer counts, a refusal included: the host is there.
        return answered(fd.get(), pollMilliseconds(timeLimit)) ? kAccessOK : kAccessTimedOut;
    // A refusal comes from a host that is up. checkHostAccess() therefore reports success, while
    // checkServerAccess() goes on to checkServer(), where the same refusal gives
    // kAccessConnectFailed.
    case ECONNREFUSED:
        return kAccessOK;
    case EHOSTUNREACH:
        return kAccessHostUnreachable;
    default:
        return kAccessTimedOut;
    }
}

EAccessResult CServerAccessChecker::checkServer(double) const
{
    const Target target = targetOf(*_serverSocketAddress);
    const UniqueFd fd = streamSocket(target);
    if (::connect(fd.get(), target.address, target.length) != 0) {
        switch (errno) {
        case ETIMEDOUT:
            return kAccessTimedOut;
        case EHOSTUNREACH:
            return kAccessHostUnreachable;
        default:
            return kAccessConnectFailed;
        }
    }

    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // Takes the error as an argument so that errno is read before the calls that build the message
    // can change it.
    const auto failure = [&](const char* format, int error) {
        throwParamWithErrno(
            error, format, fd.get(), _serverAddress->getStringWithoutPassword()->getUTF8Ptr(), std::strerror(error));
    };
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        failure("getsockname() for socket = %d, address = %s failed, error = %s", errno);

    // inet_ntop writes IPv6 without the brackets a URL host needs, so "::1" is stored as "[::1]".
    char text[256] = {};
    std::string host;
    if (local.ss_family == AF_INET
        && ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(local).sin_addr, text, sizeof text))
        host = text;
    else if (local.ss_family == AF_INET6
        && ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(local).sin6_addr, text, sizeof text))
        host = nimcore::formatText("[%s]", text);
    else
        failure("inet_ntop() for socket = %d, address = %s failed, error = %s",
            local.ss_family == AF_INET || local.ss_family == AF_INET6 ? errno : EAFNOSUPPORT);

    _ourAddress = _serverAddress->copyAndReplaceComponents(nullptr, nimcore::CSTR(host.c_str()), 0, nullptr);
    return kAccessOK;
}

CURLRef CServerAccessChecker::ourAddress() const
{
    if (!_ourAddress)
        nimcore::throwParam("haven't connected to server %s",
                            _serverAddress->getStringWithoutPassword()->getUTF8Ptr());
    return _ourAddress;
}

CURLRef CServerAccessChecker::serverAddress() const
{
    return _serverAddress;
}

}  // namespace drelm
