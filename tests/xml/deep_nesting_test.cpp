// Documents nested far deeper than any real one: every operation finishes,
// on a stack of fixed size whatever the shell's stack limit.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "drelm/CXMLUtils.h"
#include "support/Text.h"

using drelm::CXMLUtils;
using nimcore::CSTR;
using nimcore::CXMLService;
using nimcore::CXMLServiceRef;
using testing_support::text;

namespace {

constexpr size_t kDepth = 1'000'000;

// `depth` elements <a>, each the only child of the one before, the innermost
// holding `inner`.
std::string nested(size_t depth, const std::string& inner = "")
{
    std::string xml;
    xml.reserve(depth * 7 + inner.size());
    for (size_t i = 0; i < depth; ++i)
        xml += "<a>";
    xml += inner;
    for (size_t i = 0; i < depth; ++i)
        xml += "</a>";
    return xml;
}

CXMLServiceRef parse(const std::string& xml)
{
    return CXMLServiceRef(new CXMLService(CSTR(xml.c_str())));
}

// Runs `body` on a thread with a 4 MiB stack: deep recursion overflows it at
// once instead of passing where the stack limit is large or unlimited.
void onFixedStack(const std::function<void()>& body)
{
    struct Call {
        const std::function<void()>& body;
        std::exception_ptr error;
    } call{body, nullptr};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 4 << 20), 0);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* c = static_cast<Call*>(arg);
            try {
                c->body();
            } catch (...) {
                c->error = std::current_exception();
            }
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(started, 0) << std::strerror(started);
    pthread_join(thread, nullptr);
    if (call.error)
        std::rethrow_exception(call.error);
}

TEST(XMLDeepNesting, EveryOperationOnADeepDocumentFinishes)
{
    onFixedStack([] {
        const std::string xml = nested(kDepth, "x");
        const CXMLServiceRef root = parse(xml);
        EXPECT_EQ(text(root->getDocumentString()), xml);
        EXPECT_EQ(text(CXMLUtils::getValueOrNode(root)), nested(kDepth - 1, "x"));

        const CXMLServiceRef deepest = root->selectNode(CSTR("//a[not(a)]"));
        ASSERT_FALSE(deepest.isNull());
        CXMLUtils::setAttribute(deepest, CSTR("k"), CSTR("v"));
        EXPECT_EQ(text(CXMLUtils::getAttribute(deepest, CSTR("k"))), "v");
        EXPECT_EQ(text(CXMLUtils::getValueOrNode(deepest)), "x");

        // A deep child added under the deepest node doubles the depth.
        CXMLUtils::setValueOrNode(deepest, CSTR(xml.c_str()));
        EXPECT_EQ(text(root->getString()), nested(kDepth - 1, "<a k=\"v\">" + xml + "</a>"));

        // Removing the children takes the whole tree below the root away.
        CXMLUtils::setValueOrNode(root, CSTR("plain"));
        EXPECT_EQ(text(root->getString()), "<a>plain</a>");
        EXPECT_THROW(deepest->getName(), nimcore::CParamException);
    });
}

TEST(XMLDeepNesting, ADeepChildTextIsSetAndReplaced)
{
    onFixedStack([] {
        const CXMLServiceRef node = parse("<root><old/></root>");
        CXMLUtils::setValueOrNode(node, CSTR(nested(kDepth).c_str()));
        EXPECT_EQ(text(CXMLUtils::getValueOrNode(node)), nested(kDepth - 1, "<a/>"));
        CXMLUtils::setValueOrNode(node, CSTR("<b/>"));
        EXPECT_EQ(text(node->getString()), "<root><b/></root>");
    });
}

TEST(XMLDeepNesting, ADeepTextThatDoesNotParseChangesNothing)
{
    onFixedStack([] {
        const std::string unclosed = nested(kDepth).substr(0, kDepth * 7 - 4);
        EXPECT_THROW(parse(unclosed), nimcore::CParamException);
        const CXMLServiceRef node = parse("<root><old/></root>");
        EXPECT_THROW(CXMLUtils::setValueOrNode(node, CSTR(unclosed.c_str())), nimcore::CParamException);
        EXPECT_EQ(text(node->getString()), "<root><old/></root>");
    });
}

}  // namespace
