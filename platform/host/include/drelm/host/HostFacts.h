#pragma once
// The machine facts that the host identity queries ask the system for. They
// sit behind one seam: the Linux facts answer by default, and a test installs
// a double for a scope to drive every fallback and failure.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drelm/nimcore/Export.h"

namespace host {

using UUIDBytes = std::array<std::uint8_t, 16>;

// The hardware address of the interface that stands for "en0": the query can
// fail as a whole, find no interface, or give the address bytes.
struct DRELM_EXPORT HardwareAddress {
    bool queryFailed = false;
    std::optional<std::vector<std::uint8_t>> bytes;
};

class DRELM_EXPORT HostFacts {
public:
    virtual ~HostFacts() = default;

    // 0 and the sixteen bytes, or the errno of the failed query.
    virtual int hardwareUUID(UUIDBytes& bytes) const = 0;
    // 0 and the model identifier, or the errno of the failed query.
    virtual int modelIdentifier(std::string& model) const = 0;
    // The user-visible computer name as set; none when it is not set.
    virtual std::optional<std::string> computerName() const = 0;
    // The host's name without any domain; none when there is none.
    virtual std::optional<std::string> localHostName() const = 0;
    virtual HardwareAddress en0HardwareAddress() const = 0;
};

// The facts installed now: the machine's own unless a ScopedHostFacts is alive.
DRELM_EXPORT const HostFacts& hostFacts() noexcept;

// Installs `facts` for its own lifetime, then puts the previous facts back.
// `facts` must outlive it; scopes nest and end in reverse order.
class DRELM_EXPORT ScopedHostFacts {
public:
    explicit ScopedHostFacts(const HostFacts& facts) noexcept;
    ~ScopedHostFacts();
    ScopedHostFacts(const ScopedHostFacts&) = delete;
    ScopedHostFacts& operator=(const ScopedHostFacts&) = delete;

private:
    const HostFacts* _previous;
};

}  // namespace host
