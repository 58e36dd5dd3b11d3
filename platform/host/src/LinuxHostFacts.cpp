/*
 * Gathers identifying facts about the machine, most of them from small text files below a root
 * directory. The UUID and model lookups run through firstFact and return 0 or an error number,
 * while the two name lookups give nullopt on failure. The local host name ignores the root,
 * because it comes from gethostname() and so describes the running system.
 */
#include "drelm/host/LinuxHostFacts.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <unistd.h>

#include "FactFiles.h"

namespace host {

namespace {

// A DMI UUID is written 8-4-4-4-12, a machine id as 32 bare digits; both give the bytes in text order.
bool parseUUID(std::string_view text, UUIDBytes& bytes)
{
    std::string digits;
    for (char c : text) {
        if (c != '-')
            digits += c;
    }
    // Two digits per byte, checked first so that the pairs read below stay inside the text.
    if (digits.size() != 2 * bytes.size())
        return false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* pair = digits.data() + 2 * i;
        const auto [end, error] = std::from_chars(pair, pair + 2, bytes[i], 16);
        // from_chars stops without an error at a bad second digit: "4g" yields 4 with `end` one
        // past the start, so the end is compared too. Bytes already written stay written on
        // failure.
        if (error != std::errc() || end != pair + 2)
            return false;
    }
    return true;
}

// The first of `sources` that gives a usable text; else the error of the last one.
template <class Accept>
int firstFact(const std::filesystem::path& root, std::initializer_list<const char*> sources, Accept accept)
{
    int error = ENOENT;
    for (const char* source : sources) {
        std::string text;
        error = readFactFile(root / source, text);
        if (error)
            continue;
        if (accept(trimFactText(std::move(text))))
            return 0;
        // ENODATA means the file was read but its text was refused; a later source that fails
        // replaces it.
        error = ENODATA;
    }
    return error;
}

// An opening quote ends the value at its match, so "a b" # x gives a b. Without a closing quote
// the rest is taken.
std::string unquoted(std::string_view value)
{
    std::string out;
    char quote = 0;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        quote = value.front();
        value.remove_prefix(1);
    }
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote && c == quote)
            break;
        // Single quotes keep backslashes; elsewhere a backslash yields the next character as it
        // is, and one at the very end stays.
        if (c == '\\' && quote != '\'' && i + 1 < value.size())
            out += value[++i];
        else
            out += c;
    }
    return out;
}

}  // namespace

LinuxHostFacts::LinuxHostFacts(std::filesystem::path root)
    : _root(std::move(root))
{
}

int LinuxHostFacts::hardwareUUID(UUIDBytes& bytes) const
{
    return firstFact(_root, { "sys/class/dmi/id/product_uuid", "etc/machine-id", "var/lib/dbus/machine-id" },
        [&](const std::string& text) { return parseUUID(text, bytes); });
}

int LinuxHostFacts::modelIdentifier(std::string& model) const
{
    return firstFact(
        _root, { "sys/class/dmi/id/product_name", "sys/firmware/devicetree/base/model" }, [&](std::string text) {
            model = std::move(text);
            return !model.empty();
        });
}

std::optional<std::string> LinuxHostFacts::computerName() const
{
    std::string text;
    if (readFactFile(_root / "etc/machine-info", text))
        return std::nullopt;
    return environmentFileValue(text, "PRETTY_HOSTNAME");
}

std::optional<std::string> LinuxHostFacts::localHostName() const
{
    // The last byte is held back from gethostname() and stays 0, as a truncated name may come
    // without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return std::nullopt;
    std::string_view text(name);
    text = text.substr(0, text.find('.'));
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

std::optional<std::string> environmentFileValue(const std::string& text, const std::string& key)
{
    std::optional<std::string> found;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // On a last line without a newline, npos + 1 would wrap to 0 and the loop would never end.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        // The "=" test keeps key NAME from matching NAME_X=1.
        if (line.starts_with('#') || !line.starts_with(key) || line.substr(key.size(), 1) != "=")
            continue;
        // A later line sets the key again, as a shell reading the file would.
        found = unquoted(line.substr(key.size() + 1));
    }
    return found;
}

}  // namespace host
