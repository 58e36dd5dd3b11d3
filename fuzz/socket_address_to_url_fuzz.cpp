// Arbitrary bytes as a socket address of exactly their length, for every
// length: the conversion gives the URL the bytes stand for or the refusal for
// their reason, reads no byte past them, never changes them, and the URL it
// gives converts back to the same family, port and address.

#include <cstring>
#include <functional>
#include <memory>

#include "FuzzCheck.h"
#include "SocketAddressModel.h"
#include "drelm/CNetworkUtils.h"

namespace {

using drelm::CNetworkUtils;
using drelm::CURLRef;
using fuzz::shown;

// A heap block of exactly the bytes, so that a read past them is caught.
std::unique_ptr<unsigned char[]> exactCopy(std::string_view bytes)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

std::string outcomeText(const fuzz::AddressOutcome& outcome)
{
    return outcome.refusal.empty() && !outcome.url.empty() ? "URL " + outcome.url : "refusal " + outcome.refusal;
}

void checkConversion(std::string_view bytes, const char* form, const std::function<CURLRef(const void*)>& convert)
{
    const fuzz::AddressOutcome expected = fuzz::outcomeOf(bytes);
    const auto copy = exactCopy(bytes);
    fuzz::AddressOutcome got;
    CURLRef url;
    try {
        url = convert(copy.get());
        got.url = url->getString(false)->str();
    } catch (const nimcore::CParamException& e) {
        got.refusal = e.getMessage();
    }
    FUZZ_CHECK(std::memcmp(copy.get(), bytes.data(), bytes.size()) == 0, std::string(form) + " changed its input");
    // Too short for a family: any refusal will do.
    const bool refusedAsExpected = expected.url.empty() && got.url.empty()
        && (expected.refusal.empty() ? !got.refusal.empty() : got.refusal == expected.refusal);
    FUZZ_CHECK(refusedAsExpected || (!expected.url.empty() && got.url == expected.url),
        std::string(form) + " of " + shown(bytes) + ": expected " + outcomeText(expected) + ", got " + outcomeText(got));
    if (!url)
        return;
    const nimcore::CBufferRef back = CNetworkUtils::socketAddressFromURL(url);
    const std::string_view backBytes(static_cast<const char*>(back->getBufferPtr()), back->getLength());
    FUZZ_CHECK(backBytes == fuzz::backFromURL(bytes),
        got.url + " converts back to " + shown(backBytes) + ", expected " + shown(fuzz::backFromURL(bytes)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes = fuzz::asText(data, size);
    checkConversion(bytes, "socketAddressToURL(saddr, length)", [&](const void* saddr) {
        return CNetworkUtils::socketAddressToURL(saddr, static_cast<socklen_t>(bytes.size()));
    });
    // Without a length the family tells the size: give exactly that many bytes.
    if (size >= sizeof(sa_family_t)) {
        const sa_family_t family = fuzz::familyOf(bytes);
        const size_t structure = family == AF_INET ? sizeof(sockaddr_in)
            : family == AF_INET6                   ? sizeof(sockaddr_in6)
                                                   : sizeof(sa_family_t);
        std::string sized(bytes.substr(0, structure));
        sized.resize(structure, '\0');
        checkConversion(sized, "socketAddressToURL(saddr)",
            [](const void* saddr) { return CNetworkUtils::socketAddressToURL(saddr); });
    }
    return 0;
}
