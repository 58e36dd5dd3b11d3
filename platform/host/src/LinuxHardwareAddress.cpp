/*
 * Finds the hardware address that stands for "en0" in the sysfs network directory. An interface of
 * that very name wins; otherwise a scan picks one by its type, device and index files, and its
 * address text is parsed into bytes.
 */
#include <charconv>
#include <climits>
#include <system_error>

#include "FactFiles.h"
#include "drelm/host/LinuxHostFacts.h"

namespace host {

namespace {

constexpr int kEthernetType = 1;  // ARPHRD_ETHER

int numberFact(const std::filesystem::path& path, int fallback)
{
    std::string text;
    if (readFactFile(path, text))
        return fallback;
    text = trimFactText(std::move(text));
    int value = fallback;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "1" gives 1, but "1x" or an empty file gives the
    // fallback.
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// "02:fc:00:00:00:01" as bytes; none for anything else.
std::optional<std::vector<std::uint8_t>> addressBytes(const std::filesystem::path& interface)
{
    std::string text;
    if (readFactFile(interface / "address", text))
        return std::nullopt;
    text = trimFactText(std::move(text));
    std::vector<std::uint8_t> bytes;
    // Each step covers two digits and a colon: in "02:fc" the groups start at 0 and 3. A single
    // digit, as in "2:fc", stops the parse short of at + 2 and gives none.
    for (size_t at = 0; at < text.size(); at += 3) {
        std::uint8_t byte = 0;
        const auto [end, error]
            = std::from_chars(text.data() + at, text.data() + std::min(at + 2, text.size()), byte, 16);
        if (error != std::errc() || end != text.data() + at + 2 || (at + 2 < text.size() && text[at + 2] != ':'))
            return std::nullopt;
        bytes.push_back(byte);
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

}  // namespace

HardwareAddress LinuxHostFacts::en0HardwareAddress() const
{
    const auto net = _root / "sys/class/net";
    std::error_code error;
    // This choice is final: when its address can't be read, the bytes are none and no other
    // interface is tried.
    if (std::filesystem::exists(net / "en0", error))
        return {false, addressBytes(net / "en0")};

    std::optional<std::filesystem::path> chosen;
    int chosenIndex = INT_MAX;
    // The error_code forms throughout: a failed query is an answer, never an exception.
    for (std::filesystem::directory_iterator it(net, error), end; it != end; it.increment(error)) {
        const auto& interface = it->path();
        const bool device = std::filesystem::exists(interface / "device", error);
        if (numberFact(interface / "type", -1) != kEthernetType || !device)
            continue;
        const int index = numberFact(interface / "ifindex", INT_MAX);
        // An interface without a readable index counts as INT_MAX, so it is kept only until one
        // with a lower index turns up.
        if (!chosen || index < chosenIndex) {
            chosen = interface;
            chosenIndex = index;
        }
    }
    // Holds the result of opening or advancing the iterator, since each increment overwrites what
    // the exists() calls left.
    if (error)
        return {true, std::nullopt};
    if (!chosen)
        return {};
    return {false, addressBytes(*chosen)};
}

}  // namespace host
