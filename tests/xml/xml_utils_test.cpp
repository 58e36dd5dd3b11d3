/*
 * Exercises the CXMLUtils helpers for attributes, for an element's value and for URLs. On the
 * fixture files each change is made inside expectOnlyNodeChanged(), which compares the whole
 * document before and after, so damage outside the node shows. Small inline texts then cover how a
 * value is told apart from markup and what is refused, and the URL tests go from text to URL and
 * back.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlFixtures.h"
#include "drelm/CXMLUtils.h"
#include "support/Text.h"

using drelm::CXMLUtils;
using nimcore::CParamException;
using nimcore::CSTR;
using nimcore::CStringRef;
using nimcore::CXMLServiceRef;
using testing_support::text;
using xml_test::expectOnlyNodeChanged;
using xml_test::fixtureText;
using xml_test::parse;

namespace {

// A node of each fixture, picked by a path, with an attribute it has.
struct FixtureNode {
    const char* file;
    // Resolved from the document's root element. The node it picks must have a serialised form
    // that occurs only once in the file, because expectOnlyNodeChanged() finds it by its text.
    const char* xpath;
    const char* attribute;
    const char* value;
};
const FixtureNode kNodes[] = {
    {"fonts.conf", "dir[@prefix='xdg']", "prefix", "xdg"},
    {"10-hinting-slight.conf", "match/edit", "mode", "append"},
    {"mime-json.xml", "comment[@xml:lang='uk']", "xml:lang", "uk"},
};

CXMLServiceRef select(const CXMLServiceRef& root, const FixtureNode& f)
{
    const CXMLServiceRef node = root->selectNode(CSTR(f.xpath));
    EXPECT_FALSE(node.isNull()) << f.xpath;
    return node;
}

TEST(XMLUtilsOnRealFiles, AttributesReadAndSetKeepTheRestOfTheDocument)
{
    for (const FixtureNode& f : kNodes) {
        SCOPED_TRACE(f.file);
        const CXMLServiceRef root = parse(fixtureText(f.file));
        // The path is resolved once, before any change. Afterwards it may no longer match, as when
        // prefix stops being "xdg", but the reference still leads to the node.
        const CXMLServiceRef node = select(root, f);
        EXPECT_EQ(text(CXMLUtils::getAttribute(node, CSTR(f.attribute))), f.value);
        EXPECT_TRUE(CXMLUtils::getAttribute(node, CSTR("absent")).isNull());
        // The value holds a non-ASCII letter and characters that need escaping, and must read back
        // unescaped.
        expectOnlyNodeChanged(node, [&] { CXMLUtils::setAttribute(node, CSTR(f.attribute), CSTR("ä & <new>")); });
        EXPECT_EQ(text(CXMLUtils::getAttribute(node, CSTR(f.attribute))), "ä & <new>");
        expectOnlyNodeChanged(node, [&] { CXMLUtils::setAttribute(node, CSTR("added"), CSTR("1")); });
        EXPECT_EQ(text(CXMLUtils::getAttribute(node, CSTR(f.attribute))), "ä & <new>");
    }
}

TEST(XMLUtilsOnRealFiles, ValuesAndChildElementsKeepTheRestOfTheDocument)
{
    for (const FixtureNode& f : kNodes) {
        SCOPED_TRACE(f.file);
        const CXMLServiceRef root = parse(fixtureText(f.file));
        const CXMLServiceRef node = select(root, f);
        // The "<" is not the first character, so this is set as text and escaped.
        expectOnlyNodeChanged(node, [&] { CXMLUtils::setValueOrNode(node, CSTR("plain text, 1 < 2")); });
        EXPECT_EQ(text(CXMLUtils::getValueOrNode(node)), "plain text, 1 < 2");
        const char* child = "<const mode=\"x\">hintfull<!-- kept --></const>";
        expectOnlyNodeChanged(node, [&] { CXMLUtils::setValueOrNode(node, CSTR(child)); });
        EXPECT_EQ(text(CXMLUtils::getValueOrNode(node)), child);
        // Replacing the content twice must leave the node's attributes alone.
        EXPECT_EQ(text(CXMLUtils::getAttribute(node, CSTR(f.attribute))), f.value);
    }
}

// A value that starts with "<" is parsed as an element and any other is stored as text, so one
// leading blank is enough to get the markup escaped. Either way all the old content goes, child
// elements and comments included, whereas replaceValue() keeps the child elements. Empty and null
// values both leave the element empty.
TEST(XMLUtilsValueOrNode, TheFirstCharacterDecides)
{
    const struct {
        const char* value;  // null: a null reference
        const char* node;
    } cases[] = {
        {"<b>new</b>", "<a k=\"v\"><b>new</b></a>"},
        {" <b>new</b>", "<a k=\"v\"> &lt;b&gt;new&lt;/b&gt;</a>"},
        {"text", "<a k=\"v\">text</a>"},
        {"", "<a k=\"v\"/>"},
        {nullptr, "<a k=\"v\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        const CXMLServiceRef node = parse("<a k=\"v\">old<x/><!-- c --></a>");
        CXMLUtils::setValueOrNode(node, CSTR(c.value));
        EXPECT_EQ(text(node->getString()), c.node);
    }
}

TEST(XMLUtilsValueOrNode, AValueThatCannotBeSetLeavesTheNodeUnchanged)
{
    const CXMLServiceRef root = parse(fixtureText("fonts.conf"));
    const std::string before = text(root->getDocumentString());
    using namespace std::string_literals;
    // The list has markup that doesn't parse, two elements where one is needed, a reference to no
    // character, and a NUL both in text and after a complete element. The root is shared by all
    // cases, so the value has to be checked before the old content is removed.
    for (const std::string& bad : {"<dir>unclosed"s, "<a/><b/>"s, "<"s, "<a>&#0;</a>"s, "text\0lost"s, "<a/>\0"s}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CXMLUtils::setValueOrNode(root, CStringRef(new nimcore::CString(bad))), CParamException);
        EXPECT_EQ(text(root->getDocumentString()), before);
    }
    EXPECT_THROW(CXMLUtils::setValueOrNode(CXMLServiceRef(), CSTR("<a/>")), nimcore::CNullPointerException);
}

TEST(XMLUtilsURL, StringToURL)
{
    EXPECT_TRUE(CXMLUtils::stringToURL(CStringRef()).isNull());
    // An empty text gives a null URL, just as a null one does, and not an exception.
    EXPECT_TRUE(CXMLUtils::stringToURL(CSTR("")).isNull());
    EXPECT_EQ(text(CXMLUtils::stringToURL(CSTR("x"))->getString(false)), "x");
    EXPECT_EQ(text(CXMLUtils::stringToURL(CSTR("tcp://[fe80::1]:22"))->getHostName()), "[fe80::1]");
    EXPECT_THROW(CXMLUtils::stringToURL(CSTR(" tcp://host")), CParamException);
}

// An ampersand becomes %26 and not &amp;, so the result can stand in XML as it is. Other reserved
// characters such as "=", ";" and the brackets of an IPv6 host are kept.
TEST(XMLUtilsURL, URLToStringKeepsBracketsAndEscapesWhatXMLReserves)
{
    EXPECT_TRUE(CXMLUtils::urlToString(nimcore::CURLRef()).isNull());
    const struct {
        const char* url;
        const char* text;
    } cases[] = {
        {"tcp://[fe80::1]:5900", "tcp://[fe80::1]:5900"},
        {"http://host/a?x=1&y=2", "http://host/a?x=1%26y=2"},
        {"http://[::1]:8080/a&b;c", "http://[::1]:8080/a%26b;c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(text(CXMLUtils::urlToString(nimcore::CURLRef(new nimcore::CURL(c.url)))), c.text);
    }
    // A plain path gains the file scheme. The letter ä is two bytes in UTF-8 and so becomes
    // %C3%A4, and each blank becomes %20.
    const nimcore::CURLRef file(new nimcore::CURL("/tmp/ä & <b>", false));
    EXPECT_EQ(text(CXMLUtils::urlToString(file)), "file:///tmp/%C3%A4%20%26%20%3Cb%3E");
}

}  // namespace
