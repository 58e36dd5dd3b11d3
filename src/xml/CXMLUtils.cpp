/*
 * Reads and writes XML node attributes and content, and converts between URLs and strings. Content
 * goes in as either one child element or plain text, decided by the string's first character, and
 * replaces the children the node had.
 */
#include "drelm/CXMLUtils.h"

#include <vector>

using nimcore::CString;
using nimcore::CStringRef;
using nimcore::CXMLAttributePair;
using nimcore::CXMLAttributePairRef;
using nimcore::CXMLService;
using nimcore::CXMLServiceRef;

namespace drelm {

CStringRef CXMLUtils::getAttribute(const CXMLServiceRef& node, const CStringRef& name)
{
    return node->getAttributeValueAsString(name, CStringRef());
}

void CXMLUtils::setAttribute(const CXMLServiceRef& node, const CStringRef& name, const CStringRef& value)
{
    const std::vector<CXMLAttributePairRef> attributes{CXMLAttributePairRef(new CXMLAttributePair(name, value))};
    node->replaceAttributes(attributes);
}

CStringRef CXMLUtils::getValueOrNode(const CXMLServiceRef& node)
{
    return node->getValueOrNode();
}

void CXMLUtils::setValueOrNode(const CXMLServiceRef& node, const CStringRef& value)
{
    CXMLService& target = *node;
    // A null value is handled as the empty string, so the steps below can dereference text.
    const CStringRef text = CString::nullToEmptyString(value);
    // Only the very first character counts: "<a/>" is parsed as a child, but " <a/>" with a
    // leading space is stored as text.
    if ((*text)[0] == '<') {
        // Parsed before anything is removed, so that a child that does not parse loses nothing.
        const CXMLServiceRef child(new CXMLService(text));
        target.removeAllChildren();
        target.addChild(child);
        return;
    }
    // Refused before anything is removed, as a child that does not parse.
    CXMLService::requireStorable(text->view(), "the XML text");
    target.removeAllChildren();
    target.replaceValue(text);
}

CURLRef CXMLUtils::stringToURL(const CStringRef& text)
{
    // Null and empty text both give a null URL, which urlToString() turns back into a null string.
    if (!text || text->getLength() == 0)
        return {};
    return CURLRef(new CURL(text));
}

CStringRef CXMLUtils::urlToString(const CURLRef& url)
{
    if (!url)
        return {};
    const CStringRef leaveUnescaped = nimcore::CSTR("[]");
    const CStringRef toEscape = nimcore::CSTR("&<>\"");
    return url->getEscapedString(leaveUnescaped, toEscape, nimcore::kStringEncodingUTF8);
}

}  // namespace drelm
