/*
 * Gives the machine's UUID, model, names and Ethernet address as text, built from what
 * host::hostFacts() reports. A missing fact is handled differently by each method: the UUID
 * throws, the model and the local network name become "Unknown", and the computer name falls back
 * on the local network name.
 */
#include <atomic>
#include <cstring>
#include <string>

#include "drelm/CNetworkUtils.h"
#include "drelm/drelmcore/ConsoleLog.h"
#include "drelm/host/HostFacts.h"

namespace drelm {

using nimcore::CString;
using nimcore::CStringRef;

namespace {

constexpr size_t kMaxAddressBytes = 127;

CStringRef text(std::string value)
{
    return CStringRef(new CString(std::move(value)));
}

}  // namespace

CStringRef CNetworkUtils::getHostUUID()
{
    host::UUIDBytes bytes{};
    if (const int error = host::hostFacts().hardwareUUID(bytes)) {
        const std::string line
            = nimcore::formatText("CNetworkUtils::_initHostUUID: gethostuuid() failed, err = %s", std::strerror(error));
        CFUtil::LogToConsole(line.c_str());
        nimcore::throwParam("%s", line);
    }
    std::string uuid;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes group the 32 digits as 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            uuid += '-';
        uuid += nimcore::formatText("%02X", bytes[i]);
    }
    return text(std::move(uuid));
}

CStringRef CNetworkUtils::getHostModelName()
{
    // Reported once: a machine without the fact would otherwise log at every call.
    static std::atomic<bool> errorReported{false};
    std::string model;
    const int error = host::hostFacts().modelIdentifier(model);
    if (!error)
        return text(std::move(model));
    // exchange() gives the old value, so even when several threads fail at once just one of them
    // logs.
    if (!errorReported.exchange(true)) {
        const std::string line = nimcore::formatText(
            "CNetworkUtils::getHostModelName: sysctlbyname(hw.model) failed, err = %s", std::strerror(error));
        CFUtil::LogToConsole(line.c_str());
    }
    return text("Unknown");
}

CStringRef CNetworkUtils::getComputerName()
{
    if (const auto name = host::hostFacts().computerName()) {
        std::string_view trimmed(*name);
        // For an all-blank name the search gives npos, and the clamp to size() empties the view
        // instead of running past it. The next line then finds npos too, whose + 1 wraps to 0, and
        // removes nothing.
        trimmed.remove_prefix(std::min(trimmed.find_first_not_of(" \t"), trimmed.size()));
        trimmed.remove_suffix(trimmed.size() - (trimmed.find_last_not_of(" \t") + 1));
        if (!trimmed.empty())
            return text(std::string(trimmed));
    }
    return getLocalNetworkHostName();
}

CStringRef CNetworkUtils::getLocalNetworkHostName()
{
    const auto name = host::hostFacts().localHostName();
    if (!name || name->empty()) {
        CFUtil::LogToConsole(
            "CNetworkUtils::getLocalNetworkHostName: unknown local host name - this should never happen!");
        return text("Unknown");
    }
    return text(*name + ".local");
}

CStringRef CNetworkUtils::getEthernetMACAddress(char separator)
{
    // Callers can tell two failures apart: an empty string when the query failed, null when it
    // worked but there is no address.
    const host::HardwareAddress address = host::hostFacts().en0HardwareAddress();
    if (address.queryFailed)
        return text("");
    if (!address.bytes)
        return nullptr;
    std::string hex;
    const size_t count = std::min(address.bytes->size(), kMaxAddressBytes);
    for (size_t i = 0; i < count; ++i) {
        hex += nimcore::formatText("%02X", (*address.bytes)[i]);
        // A '\0' separator means none, which leaves bare hex digits.
        if (separator)
            hex += separator;
    }
    return text(std::move(hex));
}

}  // namespace drelm
