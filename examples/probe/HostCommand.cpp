/*
 * Prints facts about this machine, one on each line, with "(none)" for a null value.
 */
#include <cstdio>

#include "Commands.h"
#include "drelm/CNetworkUtils.h"

using drelm::CNetworkUtils;
using probe::text;

namespace {

int hostFacts()
{
    // A parameter exception from the UUID call is shown in place of the value, and the other facts
    // still follow.
    try {
        std::printf("uuid:     %s\n", text(CNetworkUtils::getHostUUID()));
    } catch (const nimcore::CParamException& e) {
        std::printf("uuid:     (%s)\n", e.getMessage());
    }
    // The string returned lives to the end of the whole statement, so its characters are still
    // there while printf reads them.
    std::printf("model:    %s\n", text(CNetworkUtils::getHostModelName()));
    std::printf("computer: %s\n", text(CNetworkUtils::getComputerName()));
    std::printf("local:    %s\n", text(CNetworkUtils::getLocalNetworkHostName()));
    std::printf("mac:      %s\n", text(CNetworkUtils::getEthernetMACAddress(':')));
    return 0;
}

const probe::Command command{"host", "the machine's UUID, model, computer name, local host name and MAC address",
                             [](CLI::App&) -> probe::Action { return hostFacts; }};

}  // namespace
