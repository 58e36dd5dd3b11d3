#pragma once
// Small rules over the foundation's XML node service: one attribute at a time,
// a node's content as text or as one child element, and URLs as text fit for XML.

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/URL.h"
#include "drelm/nimcore/XMLService.h"

namespace drelm {

class DRELM_EXPORT CXMLUtils {
public:
    CXMLUtils() = delete;

    // Null when the node has no such attribute.
    static nimcore::CStringRef getAttribute(const nimcore::CXMLServiceRef& node, const nimcore::CStringRef& name);
    static void setAttribute(const nimcore::CXMLServiceRef& node, const nimcore::CStringRef& name,
                             const nimcore::CStringRef& value);

    static nimcore::CStringRef getValueOrNode(const nimcore::CXMLServiceRef& node);
    // A text that begins with "<" becomes the node's only child element;
    // anything else (null counts as empty) its only content, as text. A child
    // that does not parse leaves the node as it was.
    static void setValueOrNode(const nimcore::CXMLServiceRef& node, const nimcore::CStringRef& value);

    // Null for a null or empty text.
    static CURLRef stringToURL(const nimcore::CStringRef& text);
    // The URL's text with "&<>\"" (and what no URL may hold) percent-escaped as
    // UTF-8, square brackets kept; null for a null URL.
    static nimcore::CStringRef urlToString(const CURLRef& url);
};

}  // namespace drelm
