/*
 * Gives callers the facts a scope installed through one shared atomic pointer, or the machine's
 * own while it is null.
 */
#include "drelm/host/HostFacts.h"

#include <atomic>

#include "drelm/host/LinuxHostFacts.h"

namespace host {

namespace {

const HostFacts& machineFacts() noexcept
{
    static const LinuxHostFacts facts;
    return facts;
}

std::atomic<const HostFacts*> installed{nullptr};

}  // namespace

const HostFacts& hostFacts() noexcept
{
    const HostFacts* facts = installed.load(std::memory_order_acquire);
    return facts ? *facts : machineFacts();
}

// The outermost scope saves null here, so its end brings the machine's own facts back.
ScopedHostFacts::ScopedHostFacts(const HostFacts& facts) noexcept
    : _previous(installed.exchange(&facts, std::memory_order_acq_rel))
{
}

ScopedHostFacts::~ScopedHostFacts()
{
    installed.store(_previous, std::memory_order_release);
}

}  // namespace host
