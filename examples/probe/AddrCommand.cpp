/*
 * Turns the URL given on the command line into a socket address, prints its bytes in hex, then
 * turns the same bytes back into a URL so both directions can be compared. The file-scope command
 * registers the file's setup, which binds the argument and gives back the action that does the
 * work.
 */
#include <cstdio>
#include <memory>

#include "Commands.h"
#include "NumericHost.h"
#include "drelm/CNetworkUtils.h"

using drelm::CNetworkUtils;

namespace {

int addr(const std::string& text)
{
    const nimcore::CURLRef url(new nimcore::CURL(text.c_str()));
    const auto buffer = probe::withNumericHost(*url, [&] { return CNetworkUtils::socketAddressFromURL(url); });
    const auto* bytes = static_cast<const unsigned char*>(buffer->getBufferPtr());
    std::printf("bytes:  ");
    for (long i = 0; i < buffer->getLength(); ++i)
        std::printf("%02X%s", bytes[i], i + 1 < buffer->getLength() ? " " : "\n");
    const auto back = CNetworkUtils::socketAddressToURL(bytes, socklen_t(buffer->getLength()));
    std::printf("url:    %s\n", back->getString(false)->getCharPtr());
    return 0;
}

probe::Action setup(CLI::App& app)
{
    // Shared, because setup returns before the parser fills the string; the action's copy of the
    // pointer keeps it alive until it runs.
    auto url = std::make_shared<std::string>();
    app.add_option("URL", *url, "a URL with a numeric host, such as tcp://10.0.0.7:8000")->required();
    return [url] { return addr(*url); };
}

const probe::Command command{"addr", "the socket address of a URL with a numeric host, in hex, and back", setup};

}  // namespace
