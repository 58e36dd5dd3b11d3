#include "drelm/nimcore/XMLService.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace nimcore {

// Whitespace text is kept, so that a document serialises back as it was; as a
// fragment, so that text beside the root element is seen (and refused) rather
// than dropped.
constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_fragment;

struct CXMLService::Document {
    pugi::xml_document xml;
    // Every live node object of this tree, so that removing a subtree can
    // detach the objects that point into it.
    std::mutex mutex;
    std::vector<CXMLService*> nodes;
};

struct CXMLService::Node {
    pugi::xml_node xml;  // empty once removed from the tree
};

namespace {

class StringWriter final : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

bool isText(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

std::string printed(const pugi::xml_node& node)
{
    StringWriter writer;
    node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.text);
}

// pugixml writes a carriage return in text as it is, which a parser reads back
// as a line feed; in an attribute it writes "&#13;", and so does this in text.
// Comments, CDATA sections and processing instructions hold no references and
// keep theirs. What pugixml writes has no "<" in text or attribute values and
// no raw carriage return in a tag, so markup ends at its first closing text.
std::string withCarriageReturnsReferenced(std::string_view xml)
{
    constexpr std::pair<std::string_view, std::string_view> kMarkup[]
        = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<", ">"}};
    std::string out;
    out.reserve(xml.size() + 16);
    for (size_t at = 0; at < xml.size();) {
        if (xml[at] == '\r') {
            out += "&#13;";
            ++at;
        } else if (xml[at] != '<') {
            out += xml[at++];
        } else {
            const auto& [open, close] = *std::find_if(std::begin(kMarkup), std::end(kMarkup),
                [&](const auto& markup) { return xml.substr(at).starts_with(markup.first); });
            const size_t end = xml.find(close, at + open.size());
            const size_t next = end == std::string_view::npos ? xml.size() : end + close.size();
            out.append(xml, at, next - at);
            at = next;
        }
    }
    return out;
}

CStringRef serialised(const pugi::xml_node& node)
{
    std::string text = printed(node);
    if (text.find('\r') == std::string::npos)
        return CStringRef(new CString(std::move(text)));
    if (node.type() != pugi::node_document)
        return CStringRef(new CString(withCarriageReturnsReferenced(text)));
    // A document type declaration, only ever at the top, is no text and keeps its own.
    text.clear();
    for (const pugi::xml_node& child : node.children())
        text += child.type() == pugi::node_doctype ? printed(child) : withCarriageReturnsReferenced(printed(child));
    return CStringRef(new CString(std::move(text)));
}

// Names as XML 1.0 allows them, with every non-ASCII byte accepted: enough to
// keep a name from changing the markup around it.
bool isXMLName(std::string_view name)
{
    auto start = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    };
    auto rest = [&](unsigned char c) { return start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    return !name.empty() && start(static_cast<unsigned char>(name[0]))
        && std::all_of(name.begin() + 1, name.end(), [&](char c) { return rest(static_cast<unsigned char>(c)); });
}

const CString& required(const CStringRef& text, const char* name)
{
    return *requireNonNull(text, name);
}

// The reference to a character no XML text can hold among the ones in `text`
// that the parser decodes, as written, or empty. The parser decodes "&#"
// digits ";" and "&#x" hex digits ";" into the code point's UTF-8 bytes, also
// for code points that have none: 0 ends the text there, a surrogate or a
// number past U+10FFFF (or one that wraps round 32 bits) gives bytes no UTF-8
// reader takes, or another character.
std::string_view badCharacterReference(std::string_view text)
{
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        const bool hex = text.substr(at + 2).starts_with('x');
        const size_t digits = at + (hex ? 3 : 2);
        uint64_t code = 0;
        size_t end = digits;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            const int digit = c >= '0' && c <= '9'              ? c - '0'
                : hex && (c | ' ') >= 'a' && (c | ' ') <= 'f' ? (c | ' ') - 'a' + 10
                                                               : -1;
            if (digit < 0)
                break;
            code = std::min<uint64_t>(code * (hex ? 16 : 10) + digit, 0x110000);
        }
        if (end == digits || end == text.size() || text[end] != ';')
            continue;  // left as written
        if (code == 0 || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return text.substr(at, end + 1 - at);
    }
    return {};
}

// Character references are decoded in text and attribute values only, so the
// check reads those from a parse that leaves references as written. Few
// documents hold one: the others are not parsed twice.
void refuseBadCharacterReferences(std::string_view xml)
{
    if (xml.find("&#") == std::string_view::npos)
        return;
    pugi::xml_document raw;
    raw.load_buffer(xml.data(), xml.size(), kParseOptions & ~pugi::parse_escapes, pugi::encoding_utf8);
    struct Check : pugi::xml_tree_walker {
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_pcdata)
                found = badCharacterReference(node.value());
            for (const pugi::xml_attribute& attribute : node.attributes())
                if (found.empty())
                    found = badCharacterReference(attribute.value());
            return found.empty();
        }
        std::string_view found;
    } check;
    raw.traverse(check);
    if (!check.found.empty())
        throwParam("XML text holds the character reference \"%s\", which names no character XML can hold",
                   std::string(check.found).c_str());
}

}  // namespace

void CXMLService::requireStorable(std::string_view text, const char* what)
{
    if (const size_t at = text.find('\0'); at != std::string_view::npos)
        throwParam("%s holds a NUL byte at offset %zu, which XML cannot hold", what, at);
}

CXMLService::CXMLService(const CStringRef& text)
    : _document(std::make_shared<Document>())
{
    const std::string_view xml = required(text, "text").view();
    // The parser would take a NUL byte for the end of the text.
    requireStorable(xml, "XML text");
    const pugi::xml_parse_result result
        = _document->xml.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
    if (!result)
        throwParam("XML text couldn't be parsed: %s at offset %lld", result.description(),
                   static_cast<long long>(result.offset));
    int elements = 0;
    for (const pugi::xml_node& child : _document->xml.children()) {
        if (child.type() == pugi::node_element)
            ++elements;
        else if (isText(child) && child.value()[strspn(child.value(), " \t\r\n")])
            throwParam("XML text holds text outside its element: \"%s\"", child.value());
    }
    if (elements != 1)
        throwParam("XML text holds %d elements at the top level, expected one", elements);
    refuseBadCharacterReferences(xml);
    _node = std::make_unique<Node>(Node{_document->xml.document_element()});
    _document->nodes.push_back(this);
}

CXMLService::CXMLService(std::shared_ptr<Document> document, const Node& node)
    : _document(std::move(document))
    , _node(std::make_unique<Node>(node))
{
    std::lock_guard lock(_document->mutex);
    _document->nodes.push_back(this);
}

CXMLService::~CXMLService()
{
    std::lock_guard lock(_document->mutex);
    std::erase(_document->nodes, this);
}

namespace {

pugi::xml_node& element(pugi::xml_node& node)
{
    if (!node)
        throwParam("the XML node was removed from its document");
    return node;
}

// Whether no descendant of `root` lies more than `limit` levels below it; the
// parser's own walk, which stops at the first that does.
bool shallowerThan(pugi::xml_node root, int limit)
{
    struct Probe : pugi::xml_tree_walker {
        explicit Probe(int l) : limit(l) {}
        bool for_each(pugi::xml_node&) override { return depth() < limit; }
        int limit;
    } probe(limit);
    return root.traverse(probe);
}

// The parser, the printer and the copy walk the tree in loops, but pugixml
// frees a subtree by recursion, one frame per level: a document a million
// levels deep would overflow the stack. A deep subtree is freed leaf by leaf,
// deepest first, in one loop; a shallow one at once, which is several times
// faster.
void removeChildren(pugi::xml_node& node)
{
    constexpr int kRecursionLimit = 256;
    if (shallowerThan(node, kRecursionLimit)) {
        node.remove_children();
        return;
    }
    for (pugi::xml_node current = node.first_child(); current;) {
        while (const pugi::xml_node child = current.first_child())
            current = child;
        pugi::xml_node parent = current.parent();
        parent.remove_child(current);
        current = parent == node ? node.first_child() : parent;
    }
}

}  // namespace

CStringRef CXMLService::getName() const
{
    return CSTR(element(_node->xml).name());
}

CStringRef CXMLService::getAttributeValueAsString(const CStringRef& name, const CStringRef& defaultValue) const
{
    const CString& wanted = required(name, "name");
    // Read up to a NUL byte, the name would be another attribute's; no attribute has such a name.
    if (wanted.view().find('\0') != std::string_view::npos)
        return defaultValue;
    const pugi::xml_attribute attribute = element(_node->xml).attribute(wanted.getCharPtr());
    return attribute ? CSTR(attribute.value()) : defaultValue;
}

void CXMLService::replaceAttributes(const std::vector<CXMLAttributePairRef>& attributes)
{
    pugi::xml_node& node = element(_node->xml);
    for (const CXMLAttributePairRef& pair : attributes) {
        if (!pair)
            throwNull("attribute");
        const CString& name = required(pair->getName(), "name");
        if (!isXMLName(name.view()))
            throwParam("attribute name \"%@\" is no XML name", name.getStringRef());
        if (pair->getValue())
            requireStorable(pair->getValue()->view(), "the attribute value");
    }
    for (const CXMLAttributePairRef& pair : attributes) {
        const char* name = pair->getName()->getCharPtr();
        pugi::xml_attribute kept;
        if (pair->getValue()) {
            kept = node.attribute(name);
            if (!kept)
                kept = node.append_attribute(name);
            kept.set_value(pair->getValue()->getCharPtr());
        }
        // The parser lets a name stand twice in a tag, and a read finds the
        // first: the later ones go, so that a read gives what was set or removed.
        for (pugi::xml_attribute other = kept ? kept.next_attribute() : node.first_attribute(); other;) {
            const pugi::xml_attribute next = other.next_attribute();
            if (std::strcmp(other.name(), name) == 0)
                node.remove_attribute(other);
            other = next;
        }
    }
}

CStringRef CXMLService::getValueOrNode() const
{
    pugi::xml_node& node = element(_node->xml);
    pugi::xml_node only;
    int elements = 0;
    std::string text;
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_element) {
            only = child;
            ++elements;
        } else if (isText(child)) {
            text += child.value();
        }
    }
    return elements == 1 ? serialised(only) : CStringRef(new CString(std::move(text)));
}

void CXMLService::replaceValue(const CStringRef& text)
{
    pugi::xml_node& node = element(_node->xml);
    if (text)
        requireStorable(text->view(), "the XML text");
    const char* value = text ? text->getCharPtr() : "";
    // The new text takes the place of the first old one.
    pugi::xml_node first = node.find_child(isText);
    if (*value)
        (first ? node.insert_child_before(pugi::node_pcdata, first) : node.append_child(pugi::node_pcdata))
            .set_value(value);
    // The new node stands before `first`, so the walk never meets it.
    for (pugi::xml_node child = first; child;) {
        const pugi::xml_node next = child.next_sibling();
        if (isText(child))
            node.remove_child(child);
        child = next;
    }
}

void CXMLService::removeAllChildren()
{
    pugi::xml_node& node = element(_node->xml);
    {
        std::lock_guard lock(_document->mutex);
        for (CXMLService* other : _document->nodes) {
            for (pugi::xml_node up = other->_node->xml.parent(); up; up = up.parent()) {
                if (up == node) {
                    other->_node->xml = pugi::xml_node();
                    break;
                }
            }
        }
    }
    removeChildren(node);
}

CXMLServiceRef CXMLService::addChild(const CXMLServiceRef& child)
{
    pugi::xml_node& node = element(_node->xml);
    const pugi::xml_node copy = node.append_copy(element(child->_node->xml));
    if (!copy)
        throwParam("couldn't add <%s> as a child of <%s>", child->_node->xml.name(), node.name());
    return CXMLServiceRef(new CXMLService(_document, Node{copy}));
}

CXMLServiceRef CXMLService::selectNode(const CStringRef& xpath) const
{
    pugi::xml_node& node = element(_node->xml);
    const CString& query = required(xpath, "xpath");
    // Read up to a NUL byte, the query would select what the caller did not ask for.
    if (const size_t at = query.view().find('\0'); at != std::string_view::npos)
        throwParam("XPath \"%@\" is unusable: a NUL byte at offset %zu", query.getStringRef(), at);
    try {
        const pugi::xpath_query compiled(query.getCharPtr());
        for (const pugi::xpath_node& found : node.select_nodes(compiled)) {
            if (found.node().type() == pugi::node_element)
                return CXMLServiceRef(new CXMLService(_document, Node{found.node()}));
        }
        return {};
    } catch (const pugi::xpath_exception& e) {
        throwParam("XPath \"%@\" is unusable: %s at offset %lld", query.getStringRef(), e.what(),
                   static_cast<long long>(e.result().offset));
    }
}

CStringRef CXMLService::getString() const
{
    return serialised(element(_node->xml));
}

CStringRef CXMLService::getDocumentString() const
{
    return serialised(_document->xml);
}

}  // namespace nimcore
