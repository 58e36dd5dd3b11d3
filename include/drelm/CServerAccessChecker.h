#pragma once
// Whether a server named by a URL with a numeric host can be reached, and which
// local address reaches it. A check probes the host with a connect bounded by a
// time limit, then (in checkServerAccess) connects for real, which takes as long
// as the system's own connect does. One checker must not be used by two threads
// at once; separate checkers are independent.

#include <cstdint>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Buffer.h"
#include "drelm/nimcore/SharedObject.h"
#include "drelm/nimcore/URL.h"

namespace drelm {

enum EAccessResult : int64_t {
    kAccessOK = 0,
    kAccessTimedOut = 1,
    kAccessConnectFailed = 2,
    kAccessHostUnreachable = 3,
};

class DRELM_EXPORT CServerAccessChecker : public nimcore::CSharedObject {
public:
    // CNullPointerException for a null URL, CParamException for a host that is
    // no IPv4 or IPv6 address (no name is looked up).
    explicit CServerAccessChecker(const CURLRef& serverAddress);
    ~CServerAccessChecker() override;

    // The Linux socket address of a URL's host and port.
    nimcore::CBufferRef serverSocketAddress(const CURLRef& url) const;

    // Time limits are in seconds; NaN and negative ones mean no wait, and the
    // longest wait is 2^31-1 ms. Every check forgets the address recorded before.

    // checkHost, and if the host answered, checkServer.
    EAccessResult checkServerAccess(double timeLimit) const;
    // checkHost only.
    EAccessResult checkHostAccess(double timeLimit) const;
    // A connect that waits at most the time limit: kAccessOK once the host has
    // answered, even with a refusal.
    EAccessResult checkHost(double timeLimit) const;
    // A blocking connect (not bounded by the time limit); on success records ourAddress().
    EAccessResult checkServer(double timeLimit) const;

    // The server URL with the local address of the last successful connection
    // as its host ("[...]" over IPv6); CParamException when there is none.
    CURLRef ourAddress() const;
    virtual CURLRef serverAddress() const;

private:
    CURLRef _serverAddress;
    nimcore::CBufferRef _serverSocketAddress;
    mutable CURLRef _ourAddress;
};

using CServerAccessCheckerRef = nimcore::CSharedObjectRef<CServerAccessChecker>;

}  // namespace drelm
