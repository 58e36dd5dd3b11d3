#pragma once
// The XML node service: an element of a parsed document. Nodes of one tree
// share their document; a node stays valid while a reference holds it, and a
// node that was removed from its tree reports that instead of touching freed
// memory. Documents are UTF-8 and may be nested to any depth: no operation
// recurses per level. External entities and DTDs are never loaded: a DOCTYPE
// is kept as text, and entities other than the predefined ones and character
// references stay as written.

#include <memory>
#include <string_view>
#include <vector>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"
#include "drelm/nimcore/String.h"

namespace nimcore {

class DRELM_EXPORT CXMLAttributePair : public CSharedObject {
public:
    // Either may be null; a null value stands for "no such attribute".
    CXMLAttributePair(const CStringRef& name, const CStringRef& value) : _name(name), _value(value) {}

    const CStringRef& getName() const noexcept { return _name; }
    const CStringRef& getValue() const noexcept { return _value; }

private:
    CStringRef _name;
    CStringRef _value;
};
using CXMLAttributePairRef = CSharedObjectRef<CXMLAttributePair>;

class CXMLService;
using CXMLServiceRef = CSharedObjectRef<CXMLService>;

class DRELM_EXPORT CXMLService : public CSharedObject {
public:
    // Parses `text` as a document of exactly one element, which the node is.
    // A null text is a CNullPointerException; text that does not parse, or that
    // holds no element or several, a CParamException with the parser's
    // description and the byte offset; so is text holding a NUL byte, or a
    // character reference to a code point no XML text can hold (0, a
    // surrogate, past U+10FFFF), which the parser would change.
    explicit CXMLService(const CStringRef& text);
    ~CXMLService() override;

    CStringRef getName() const;

    // The attribute's value, or `defaultValue` when the node has none of that name
    // (never one for a name holding a NUL byte).
    CStringRef getAttributeValueAsString(const CStringRef& name, const CStringRef& defaultValue) const;
    // Sets each given attribute (a null value removes it) and keeps the others.
    // Every name is checked before anything changes; a name that is no XML name
    // is a CParamException.
    void replaceAttributes(const std::vector<CXMLAttributePairRef>& attributes);

    // With exactly one child element: that element serialised. Otherwise the
    // node's own text (its text and CDATA children joined), empty when it has none.
    CStringRef getValueOrNode() const;
    // The node's text becomes `text` (null counts as empty); child elements stay.
    void replaceValue(const CStringRef& text);
    // A CParamException naming `what` when `text` holds a NUL byte, which no XML
    // text or attribute value can hold: the setters refuse such a text before
    // they change anything, and so can a caller before several steps.
    static void requireStorable(std::string_view text, const char* what);
    void removeAllChildren();
    // Appends a copy of `child` (of any document) and returns the copy, a node of this tree.
    CXMLServiceRef addChild(const CXMLServiceRef& child);

    // The first element that `xpath` selects from this node, or null. A query
    // that does not compile, selects no node set or holds a NUL byte is a CParamException.
    CXMLServiceRef selectNode(const CStringRef& xpath) const;

    // This element and its content as XML, exactly as held (no indentation added).
    CStringRef getString() const;
    // The whole document this node belongs to, with what stands around the root
    // element (declaration, DOCTYPE, comments, whitespace).
    CStringRef getDocumentString() const;

private:
    struct Document;
    struct Node;
    CXMLService(std::shared_ptr<Document> document, const Node& node);

    std::shared_ptr<Document> _document;
    std::unique_ptr<Node> _node;
};

}  // namespace nimcore
