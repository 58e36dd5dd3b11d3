#include <cstdio>

#include "Commands.h"
#include "drelm/CNetworkUtils.h"

using drelm::CNetworkUtils;

namespace {

int addr(probe::Args args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: drelm-probe addr URL\n");
        return 2;
    }
    const auto buffer = CNetworkUtils::socketAddressFromURL(nimcore::CURLRef(new nimcore::CURL(args[0])));
    const auto* bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
    std::printf("bytes:  ");
    for (long i = 0; i < buffer->getLength(); ++i)
        std::printf("%02X%s", bytes[i], i + 1 < buffer->getLength() ? " " : "\n");
    const auto back = CNetworkUtils::socketAddressToURL(bytes, socklen_t(buffer->getLength()));
    std::printf("url:    %s\n", back->getString(false)->getCharPtr());
    return 0;
}

const probe::Command command { "addr", "addr URL   the socket address of a URL with a numeric host, in hex, and back",
    addr };

}  // namespace
