// Arbitrary URL texts to socket addresses and back: a URL whose host is an
// address gives a structure with that URL's port, which converts to the
// canonical "tcp://" form of the same address and port; that form converts
// back to the same structure and is a fixed point. Anything else is refused
// naming the URL.

#include "FuzzCheck.h"
#include "SocketAddressModel.h"
#include "drelm/CNetworkUtils.h"

namespace {

using drelm::CNetworkUtils;
using drelm::CURL;
using drelm::CURLRef;
using fuzz::shown;

std::string_view bytesOf(const nimcore::CBufferRef& buffer)
{
    return { static_cast<const char*>(buffer->getBufferPtr()), static_cast<size_t>(buffer->getLength()) };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(fuzz::asText(data, size));
    if (text.find('\0') != std::string::npos)
        return 0;
    CURLRef url;
    try {
        url = new CURL(text.c_str());
    } catch (const nimcore::CParamException&) {
        return 0;
    }

    nimcore::CBufferRef address;
    try {
        address = CNetworkUtils::socketAddressFromURL(url);
    } catch (const nimcore::CParamException& e) {
        const std::string_view message = e.getMessage();
        FUZZ_CHECK(message.starts_with("can't convert URL ") && message.ends_with(" to socket address"),
            "refusal of " + shown(text) + ": " + shown(message));
        return 0;
    }
    const std::string_view structure = bytesOf(address);
    const sa_family_t family = structure.size() >= sizeof(sa_family_t) ? fuzz::familyOf(structure) : 0;
    FUZZ_CHECK((family == AF_INET && structure.size() == sizeof(sockaddr_in))
            || (family == AF_INET6 && structure.size() == sizeof(sockaddr_in6)),
        shown(text) + " gives the structure " + shown(structure));
    // No port, or an empty one, is port 0.
    const int port = url->getPortNumber();
    FUZZ_CHECK(fuzz::portOf(structure) == static_cast<unsigned>(port < 0 ? 0 : port & 0xffff),
        shown(text) + " gives the port " + std::to_string(fuzz::portOf(structure)));
    FUZZ_CHECK(fuzz::onlyAddress(structure, false) == structure,
        shown(text) + " gives a structure with stray bytes: " + shown(structure));

    const fuzz::AddressOutcome expected = fuzz::outcomeOf(structure);
    CURLRef back;
    try {
        back = CNetworkUtils::socketAddressToURL(address->getBufferPtr(), static_cast<socklen_t>(structure.size()));
    } catch (const nimcore::CParamException& e) {
        FUZZ_CHECK(expected.refusal == e.getMessage(),
            shown(text) + ": the structure's URL was refused with " + shown(e.getMessage()));
        return 0;
    }
    const std::string backText = back->getString(false)->str();
    FUZZ_CHECK(expected.refusal.empty() && backText == expected.url,
        shown(text) + " comes back as " + shown(backText) + ", expected " + shown(expected.url + expected.refusal));

    const nimcore::CBufferRef again = CNetworkUtils::socketAddressFromURL(back);
    FUZZ_CHECK(bytesOf(again) == fuzz::backFromURL(structure),
        shown(backText) + " gives " + shown(bytesOf(again)) + ", expected " + shown(fuzz::backFromURL(structure)));
    const std::string fixed = CNetworkUtils::socketAddressToURL(again->getBufferPtr())->getString(false)->str();
    FUZZ_CHECK(fixed == backText, shown(backText) + " comes back as " + shown(fixed));
    return 0;
}
