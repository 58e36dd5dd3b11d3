/*
 * Pins down how XML text is parsed, read, changed and written back through CXMLService references.
 * Many tests parse a small text, act on a node and compare its whole serialised form, so that a
 * side effect on neighbouring content shows too. Nodes obtained from selectNode() or addChild()
 * work on the tree they belong to, so a change made through one appears in the text of the nodes
 * above it. Refused calls throw, and the setter tests then read the node again to see that nothing
 * was changed half way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlFixtures.h"
#include "drelm/nimcore/XMLService.h"
#include "support/Text.h"

using nimcore::CParamException;
using nimcore::CSTR;
using nimcore::CStringRef;
using nimcore::CXMLAttributePair;
using nimcore::CXMLAttributePairRef;
using nimcore::CXMLService;
using nimcore::CXMLServiceRef;
using testing_support::text;
using xml_test::fixtureText;
using xml_test::parse;

namespace {

// The comparison is byte for byte, so layout, comments and declarations have to survive as well as
// the elements.
TEST(XMLServiceParse, UntouchedFixturesSerialiseAsTheFileReads)
{
    for (const char* name : {"fonts.conf", "10-hinting-slight.conf", "mime-json.xml"}) {
        SCOPED_TRACE(name);
        const std::string file = fixtureText(name);
        EXPECT_EQ(parse(file)->getDocumentString()->str(), file);
    }
}

// A message is compared as far as the case gives it: the parser's offsets follow.
TEST(XMLServiceParse, RejectsWhatIsNotOneElementOrWhatTheParserWouldChange)
{
    using namespace std::string_literals;
    // The texts are std::string with the s suffix where they hold a NUL, since a plain literal
    // would end there. In the first case the offset 8 is the name in "</a>", after two tags of
    // three bytes and "</". The refused references are zero, both ends of the surrogate range D800
    // to DFFF, 1114112, which is one past the last code point 10FFFF, and 4294967393, which is
    // 2^32 + 97.
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<a><b></a>", "XML text couldn't be parsed: Start-end tags mismatch at offset 8"},
        {"<a", "XML text couldn't be parsed: "},
        {"", "XML text holds 0 elements at the top level, expected one"},
        {"<!-- only a comment -->", "XML text holds 0 elements at the top level, expected one"},
        {"<a/><b/>", "XML text holds 2 elements at the top level, expected one"},
        {"<a/>trailing", "XML text holds text outside its element: \"trailing\""},
        {"<a/>\0trailing"s, "XML text holds a NUL byte at offset 4, which XML cannot hold"},
        {"<a>x\0y</a>"s, "XML text holds a NUL byte at offset 4, which XML cannot hold"},
        {"<a>x&#0;lost</a>", "XML text holds the character reference \"&#0;\", which names no character XML can hold"},
        {"<a b=\"&#x0000;lost\"/>", "XML text holds the character reference \"&#x0000;\", which names no character XML can hold"},
        {"<a><b>&#xD800;</b></a>", "XML text holds the character reference \"&#xD800;\", which names no character XML can hold"},
        {"<a>&#xdfff;</a>", "XML text holds the character reference \"&#xdfff;\", which names no character XML can hold"},
        {"<a>&#1114112;</a>", "XML text holds the character reference \"&#1114112;\", which names no character XML can hold"},
        // wraps round 32 bits to "a"
        {"<a>&#4294967393;</a>", "XML text holds the character reference \"&#4294967393;\", which names no character XML can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            parse(c.xml);
            ADD_FAILURE() << "parsed";
        } catch (const CParamException& e) {
            // Cuts the real message to the length of the expected one, so a case may end where the
            // parser's own wording begins.
            EXPECT_EQ(std::string(e.getMessage()).substr(0, std::string(c.message).size()), c.message);
        }
    }
    // A null reference is a different error from an empty text, which is refused above for holding
    // 0 elements.
    EXPECT_THROW(CXMLService{CStringRef()}, nimcore::CNullPointerException);
}

TEST(XMLServiceParse, LoadsNoExternalEntity)
{
    // The reference stays as the literal text "&e;" and nothing is read from the file it names.
    // Being plain text now, its ampersand is escaped when the document is written, while the
    // DOCTYPE stays as it was.
    const CXMLServiceRef node = parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>");
    EXPECT_EQ(text(node->getValueOrNode()), "&e;");
    EXPECT_EQ(text(node->getDocumentString()),
              "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&amp;e;</a>");
}

TEST(XMLServiceParse, KeepsCharacterReferencesThatNameACharacterOrAreNone)
{
    // A sequence that isn't a well-formed reference (no digits, a capital X, a stray letter, no
    // semicolon) is kept as text, so its ampersand comes back as &amp;. Inside CDATA, a comment or
    // a processing instruction "&#0;" is no reference at all and isn't refused. 20AC in
    // hexadecimal and 8364 in decimal are the same character and give the same three bytes.
    const CXMLServiceRef node = parse("<a b=\"&#x10FFFF;\">&#1;&#x;&#;&#X30;&#12a;&#x31<![CDATA[&#0;]]><!--&#0;--><?p &#0;?>"
                                      "<c>&#x20AC;&#8364;</c></a>");
    EXPECT_EQ(text(node->getAttributeValueAsString(CSTR("b"), CStringRef())), "\xf4\x8f\xbf\xbf");
    EXPECT_EQ(text(node->getString()), "<a b=\"\xf4\x8f\xbf\xbf\">&#01;&amp;#x;&amp;#;&amp;#X30;&amp;#12a;&amp;#x31"
                                       "<![CDATA[&#0;]]><!--&#0;--><?p &#0;?><c>\xe2\x82\xac\xe2\x82\xac</c></a>");
}

TEST(XMLServiceAttributes, ReadMissingGivesTheDefault)
{
    const CXMLServiceRef node = parse("<dir prefix=\"xdg\">fonts</dir>");
    EXPECT_EQ(text(node->getAttributeValueAsString(CSTR("prefix"), CStringRef())), "xdg");
    EXPECT_EQ(text(node->getAttributeValueAsString(CSTR("salt"), CSTR("none"))), "none");
    EXPECT_TRUE(node->getAttributeValueAsString(CSTR("salt"), CStringRef()).isNull());
    using namespace std::string_literals;
    // The name is compared at its full length. Cut at the NUL it would be "prefix" and find "xdg".
    EXPECT_TRUE(node->getAttributeValueAsString(CStringRef(new nimcore::CString("prefix\0x"s)), CStringRef()).isNull());
}

TEST(XMLServiceAttributes, ReplaceSetsTheGivenKeepsTheOthersAndRemovesNullOnes)
{
    const CXMLServiceRef node = parse("<edit name=\"hintstyle\" mode=\"append\" binding=\"weak\"/>");
    // Null and empty differ: a null value removes the attribute, while an empty one writes new="".
    // The attribute not listed, name, keeps its value and place.
    node->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CSTR("mode"), CSTR("assign \"&<\""))),
                             CXMLAttributePairRef(new CXMLAttributePair(CSTR("binding"), CStringRef())),
                             CXMLAttributePairRef(new CXMLAttributePair(CSTR("new"), CSTR("")))});
    EXPECT_EQ(text(node->getString()), "<edit name=\"hintstyle\" mode=\"assign &quot;&amp;&lt;&quot;\" new=\"\"/>");
    EXPECT_EQ(text(node->getAttributeValueAsString(CSTR("mode"), CStringRef())), "assign \"&<\"");
}

TEST(XMLServiceAttributes, ANameGivenTwiceStandsOnceAfterAReplace)
{
    const struct {
        const char* value;
        const char* xml;
    } cases[] = {
        {"9", "<a y=\"9\" z=\"2\"/>"},
        {nullptr, "<a z=\"2\"/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "null");
        // The parser accepts repeated names, so y stands three times here. Setting it leaves one y
        // in the first one's place, and a null value takes out all three.
        const CXMLServiceRef node = parse("<a y=\"1\" y=\"1\" z=\"2\" y=\"3\"/>");
        node->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CSTR("y"), c.value ? CSTR(c.value) : CStringRef()))});
        EXPECT_EQ(text(node->getString()), c.xml);
    }
}

TEST(XMLServiceContent, ASetterRefusesANulByteAndChangesNothing)
{
    using namespace std::string_literals;
    const CXMLServiceRef node = parse("<a x=\"1\">old<b/></a>");
    const CStringRef nul(new nimcore::CString("new\0lost"s));
    EXPECT_THROW(node->replaceValue(nul), CParamException);
    // The valid y comes before the refused x, so an implementation that set pairs as it went would
    // leave y="2" behind. The whole list must be checked before the first change.
    EXPECT_THROW(node->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CSTR("y"), CSTR("2"))),
                                          CXMLAttributePairRef(new CXMLAttributePair(CSTR("x"), nul))}),
                 CParamException);
    EXPECT_EQ(text(node->getString()), "<a x=\"1\">old<b/></a>");
}

TEST(XMLServiceAttributes, ABadNameChangesNothing)
{
    const CXMLServiceRef node = parse("<a x=\"1\"/>");
    // Written out unchecked, these would give broken markup, and the third would read as two
    // attributes. The valid pair for x stands first in the list, so x="1" afterwards shows that it
    // wasn't applied either.
    for (const char* name : {"", "b c", "x=\"2\" y", "1st", "a>"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(node->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CSTR("x"), CSTR("9"))),
                                              CXMLAttributePairRef(new CXMLAttributePair(CSTR(name), CSTR("2")))}),
                     CParamException);
        EXPECT_EQ(text(node->getString()), "<a x=\"1\"/>");
    }
    EXPECT_THROW(node->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CStringRef(), CSTR("2")))}),
                 nimcore::CNullPointerException);
}

// With exactly one child element the value is that element's markup, without the white space
// around it. Otherwise it is the element's own text with CDATA joined in: "one", "<two>" and
// "three" become one string, and with two children only the two blanks around them are left.
TEST(XMLServiceContent, ValueOrNodeIsTheSingleChildElementOrTheText)
{
    const struct {
        const char* xml;
        const char* value;
    } cases[] = {
        {"<a>plain &amp; simple</a>", "plain & simple"},
        {"<a/>", ""},
        {"<a>\n  <const>hintslight</const>\n</a>", "<const>hintslight</const>"},
        {"<a>one<![CDATA[<two>]]>three</a>", "one<two>three"},
        {"<a> <b/><c/> </a>", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(text(parse(c.xml)->getValueOrNode()), c.value);
    }
}

// All text goes, CDATA included, and the new text is put before the child elements, which stay.
// Null just clears the text.
TEST(XMLServiceContent, ReplaceValueReplacesTheTextOnly)
{
    const CXMLServiceRef node = parse("<a>old<b/>more<![CDATA[x]]></a>");
    node->replaceValue(CSTR("new <&>"));
    EXPECT_EQ(text(node->getString()), "<a>new &lt;&amp;&gt;<b/></a>");
    node->replaceValue(CStringRef());
    EXPECT_EQ(text(node->getString()), "<a><b/></a>");
}

// A parser reads a carriage return written as it is as a line feed.
TEST(XMLServiceContent, ACarriageReturnInTextSurvivesASaveAndReload)
{
    // The third case's value is the carriage return from the reference followed by the CDATA text,
    // as comments and processing instructions don't count. In the last case the ">" inside the
    // attribute value must not be taken for the end of the tag.
    const struct {
        const char* xml;
        const char* saved;
        const char* value;  // of the root element, before and after the reload
    } cases[] = {
        {"<a>x&#13;y&#13;\nz</a>", "<a>x&#13;y&#13;\nz</a>", "x\ry\r\nz"},
        {"<a k=\"&#13;\">&#13;<b>&#13;</b></a>", "<a k=\"&#13;\">&#13;<b>&#13;</b></a>", "<b>&#13;</b>"},
        // Markup keeps its own, and a line feed in place of a read CR-LF.
        {"<?pi a\r\nb?><a>&#13;<!--c\r\nd--><![CDATA[e\r\nf]]><?q x\ry?></a>",
            "<?pi a\r\nb?><a>&#13;<!--c\nd--><![CDATA[e\nf]]><?q x\ry?></a>", "\re\nf"},
        {"<!DOCTYPE a [\r\n<!ENTITY e \"x\r\ny\">\r\n]>\r\n<a b=\"1>2\">&#13;</a>",
            "<!DOCTYPE a [\r\n<!ENTITY e \"x\r\ny\">\r\n]>\n<a b=\"1>2\">&#13;</a>", "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const CXMLServiceRef root = parse(c.xml);
        EXPECT_EQ(text(root->getValueOrNode()), c.value);
        const std::string saved = text(root->getDocumentString());
        EXPECT_EQ(saved, c.saved);
        // The saved text has to give the same value when parsed again, which fails if a carriage
        // return was written as it is.
        EXPECT_EQ(text(parse(saved)->getValueOrNode()), c.value);
    }
    const CXMLServiceRef node = parse("<a/>");
    // Only the carriage returns become references. Written raw, "\r\n" would come back as a single
    // line feed and the text would be two returns short.
    node->replaceValue(CSTR("one\r\ntwo\r"));
    EXPECT_EQ(text(node->getString()), "<a>one&#13;\ntwo&#13;</a>");
    EXPECT_EQ(text(parse(text(node->getDocumentString()))->getValueOrNode()), "one\r\ntwo\r");
}

TEST(XMLServiceTree, AddChildCopiesIntoThisTree)
{
    const CXMLServiceRef node = parse("<match/>");
    const CXMLServiceRef child = parse("<edit name=\"x\"><const>y</const></edit>");
    // The returned node is the copy inside this tree, not the argument: renaming through it
    // changes node, while child keeps name="x".
    const CXMLServiceRef added = node->addChild(child);
    EXPECT_EQ(text(node->getDocumentString()), "<match><edit name=\"x\"><const>y</const></edit></match>");
    added->replaceAttributes({CXMLAttributePairRef(new CXMLAttributePair(CSTR("name"), CSTR("z")))});
    EXPECT_EQ(text(node->getString()), "<match><edit name=\"z\"><const>y</const></edit></match>");
    EXPECT_EQ(text(child->getString()), "<edit name=\"x\"><const>y</const></edit>");
}

TEST(XMLServiceTree, ANodeRemovedFromItsTreeSaysSo)
{
    const CXMLServiceRef root = parse(fixtureText("10-hinting-slight.conf"));
    const CXMLServiceRef match = root->selectNode(CSTR("match"));
    // Taken before the removal, so this reference outlives the node's place in the tree. Using it
    // must give an error that can be caught, and the rest of the tree must go on working.
    const CXMLServiceRef edit = root->selectNode(CSTR("//edit"));
    ASSERT_FALSE(match.isNull());
    ASSERT_FALSE(edit.isNull());
    match->removeAllChildren();
    EXPECT_EQ(text(match->getString()), "<match target=\"pattern\"/>");
    try {
        edit->getValueOrNode();
        ADD_FAILURE() << "a removed node was read";
    } catch (const CParamException& e) {
        EXPECT_STREQ(e.getMessage(), "the XML node was removed from its document");
    }
    EXPECT_EQ(text(root->getName()), "fontconfig");
}

TEST(XMLServiceTree, SelectNode)
{
    const CXMLServiceRef root = parse(fixtureText("fonts.conf"));
    EXPECT_EQ(text(root->selectNode(CSTR("dir[@prefix='xdg']"))->getString()), "<dir prefix=\"xdg\">fonts</dir>");
    EXPECT_TRUE(root->selectNode(CSTR("nothing")).isNull());
    // The path matches an attribute, not an element, so the answer is null just as for no match.
    EXPECT_TRUE(root->selectNode(CSTR("dir/@prefix")).isNull());
    using namespace std::string_literals;
    // Refused are a path that doesn't parse, one that yields a number instead of nodes, and one
    // with a NUL, which would turn into the valid path "dir" if it were cut there.
    for (const std::string& bad : {"dir["s, "1 + 1"s, "dir\0[@prefix='cwd']"s}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(root->selectNode(CStringRef(new nimcore::CString(bad))), CParamException);
    }
}

}  // namespace
