// XML documents, node contents and attributes. Any document parses or is
// refused with a CParamException, and serialises; setting a node's content or
// an attribute either does what it says, readable after a save and a reload,
// or fails and leaves the whole document as it was. A node held inside a
// replaced subtree reports that it was removed. Nesting comes from a depth
// byte, so that small inputs reach the deep trees, and every input runs on a
// small stack, so that a frame per level crashes long before the deepest.
//
// Input: a flags byte (bit 0 picks the root's first child element as the node
// worked on), a depth byte for the document and one for the value, then the
// document, the value, an attribute name and an attribute value, separated by
// NUL bytes. A missing value or attribute value is a null text.

#include <array>
#include <pthread.h>
#include <optional>
#include <vector>

#include "FuzzCheck.h"
#include "drelm/CXMLUtils.h"

namespace {

using drelm::CXMLUtils;
using fuzz::shown;
using nimcore::CStringRef;
using nimcore::CXMLService;
using nimcore::CXMLServiceRef;

// The last depths are rare and dear. The work runs on a small stack (kStack),
// which a frame per level exhausts well before the deepest: deep enough to
// catch recursion, shallow enough to keep thousands of inputs a second.
constexpr size_t kStack = 64 * 1024;

size_t depthOf(uint8_t selector)
{
    constexpr std::array<size_t, 8> kShallow = { 0, 0, 0, 1, 2, 3, 5, 16 };
    switch (selector) {
    case 0xff:
        return 5000;
    case 0xfe:
        return 1000;
    case 0xfd:
        return 300;
    case 0xfc:
        return 100;
    }
    return kShallow[selector & 7];
}

// Runs `work` on a thread of its own with a stack of kStack bytes.
template <class Work> void onSmallStack(Work work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, &work) != 0)
        fuzz::fail("a thread for the input", "pthread_create failed");
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

std::string nested(std::string_view text, size_t depth)
{
    static const std::string opening = [] {
        std::string s;
        for (size_t i = 0; i < depthOf(0xff); ++i)
            s += "<d>";
        return s;
    }();
    static const std::string closing = [] {
        std::string s;
        for (size_t i = 0; i < depthOf(0xff); ++i)
            s += "</d>";
        return s;
    }();
    std::string out(opening, 0, depth * 3);
    out += text;
    out.append(closing, 0, depth * 4);
    return out;
}

std::vector<std::string_view> fields(std::string_view bytes)
{
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        const size_t end = bytes.find('\0', start);
        out.push_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

CStringRef textOrNull(const std::optional<std::string>& text)
{
    return text ? CStringRef(new nimcore::CString(*text)) : CStringRef();
}

std::optional<std::string> valueOf(const CStringRef& text)
{
    return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

std::string shownOrNull(const std::optional<std::string>& text)
{
    return text ? shown(*text) : "null";
}

std::optional<CXMLServiceRef> parsed(const std::string& text)
{
    try {
        return CXMLServiceRef(new CXMLService(CStringRef(new nimcore::CString(text))));
    } catch (const nimcore::CParamException&) {
        return std::nullopt;
    }
}

// The node at the same place in a reloaded copy of the document.
CXMLServiceRef reloaded(const CXMLServiceRef& root, bool child)
{
    const std::string saved = root->getDocumentString()->str();
    const std::optional<CXMLServiceRef> again = parsed(saved);
    FUZZ_CHECK(again, "the saved document does not parse: " + shown(saved));
    return child ? (*again)->selectNode(nimcore::CSTR("*")) : *again;
}

// A copied processing instruction without data loses the blank before "?>"
// that a parsed one keeps ("<?a ?>", "<?a?>"): the same instruction, so both
// sides of a comparison are read without it.
std::string withBareEmptyInstructions(std::string xml)
{
    for (size_t at = xml.find("<?"); at != std::string::npos; at = xml.find("<?", at + 2)) {
        const size_t end = xml.find_first_of(" ?", at + 2);
        if (end != std::string::npos && xml.compare(end, 3, " ?>") == 0)
            xml.erase(end, 1);
    }
    return xml;
}

bool reportsRemoved(const CXMLServiceRef& node)
{
    try {
        node->getName();
        return false;
    } catch (const nimcore::CParamException&) {
        return true;
    }
}

void checkSetValue(const CXMLServiceRef& root, const CXMLServiceRef& node, bool child, const std::optional<std::string>& value)
{
    const std::string before = root->getDocumentString()->str();
    const CXMLServiceRef inner = node->selectNode(nimcore::CSTR("*"));
    try {
        CXMLUtils::setValueOrNode(node, textOrNull(value));
    } catch (const nimcore::CParamException& e) {
        FUZZ_CHECK(value && value->starts_with('<'), "setting the text " + shownOrNull(value) + " failed: " + e.getMessage());
        const std::string after = root->getDocumentString()->str();
        FUZZ_CHECK(after == before, "a failed set of " + shown(*value) + " changed " + shown(before) + " into " + shown(after));
        FUZZ_CHECK(!inner || !reportsRemoved(inner), "a failed set of " + shown(*value) + " removed a node");
        return;
    }
    FUZZ_CHECK(!inner || reportsRemoved(inner), "a node inside the replaced content is still there");
    // A child element is read back as it serialises on its own, a text as given.
    const bool element = value && value->starts_with('<');
    const auto comparable = [&](std::string read) { return element ? withBareEmptyInstructions(std::move(read)) : read; };
    const std::string expected = element ? comparable((*parsed(*value))->getString()->str()) : value.value_or("");
    const std::string got = comparable(CXMLUtils::getValueOrNode(node)->str());
    FUZZ_CHECK(got == expected, "set " + shownOrNull(value) + ", read " + shown(got) + ", expected " + shown(expected));
    const std::string reread = comparable(CXMLUtils::getValueOrNode(reloaded(root, child))->str());
    FUZZ_CHECK(reread == expected, "set " + shownOrNull(value) + ", read " + shown(reread) + " after a reload");
}

void checkSetAttribute(const CXMLServiceRef& root, const CXMLServiceRef& node, bool child, const std::string& name,
    const std::optional<std::string>& value)
{
    const CStringRef nameText(new nimcore::CString(name));
    CXMLUtils::getAttribute(node, nameText);
    const std::string before = root->getDocumentString()->str();
    try {
        CXMLUtils::setAttribute(node, nameText, textOrNull(value));
    } catch (const nimcore::CParamException& e) {
        const std::string after = root->getDocumentString()->str();
        FUZZ_CHECK(after == before, "a failed set of the attribute " + shown(name) + " changed the document into " + shown(after));
        return;
    }
    const std::optional<std::string> got = valueOf(CXMLUtils::getAttribute(node, nameText));
    FUZZ_CHECK(got == value, "attribute " + shown(name) + " set to " + shownOrNull(value) + " reads " + shownOrNull(got));
    const std::optional<std::string> reread = valueOf(CXMLUtils::getAttribute(reloaded(root, child), nameText));
    FUZZ_CHECK(reread == value,
        "attribute " + shown(name) + " set to " + shownOrNull(value) + " reads " + shownOrNull(reread) + " after a reload");
}

void fuzzOne(const uint8_t* data, size_t size)
{
    const bool child = (data[0] & 1) != 0;
    const std::vector<std::string_view> parts = fields(fuzz::asText(data + 3, size - 3));
    const auto part = [&](size_t i) {
        return i < parts.size() ? std::optional<std::string>(parts[i]) : std::nullopt;
    };
    const std::string document = nested(parts[0], depthOf(data[1]));
    std::optional<std::string> value = part(1);
    if (value)
        value = nested(*value, depthOf(data[2]));

    const std::optional<CXMLServiceRef> root = parsed(document);
    if (!root)
        return;
    (*root)->getDocumentString();
    CXMLUtils::getValueOrNode(*root);
    const CXMLServiceRef node = child ? (*root)->selectNode(nimcore::CSTR("*")) : *root;
    if (!node)
        return;

    checkSetValue(*root, node, child, value);
    if (const std::optional<std::string> name = part(2))
        checkSetAttribute(*root, node, child, *name, part(3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 3)
        onSmallStack([&] { fuzzOne(data, size); });
    return 0;
}
