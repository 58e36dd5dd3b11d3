#pragma once
// Real documents from tests/xml/fixtures, and a check that a change touched one node only.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "drelm/nimcore/XMLService.h"

namespace xml_test {

inline std::string fixtureText(const std::string& name)
{
    std::ifstream in(std::string(DRELM_XML_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "fixture " << name << " is missing";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline nimcore::CXMLServiceRef parse(const std::string& text)
{
    return nimcore::CXMLServiceRef(new nimcore::CXMLService(nimcore::CStringRef(new nimcore::CString(text))));
}

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Runs `change` on `node` and expects the document to differ from before only
// in that node's serialisation.
template <class Change>
void expectOnlyNodeChanged(const nimcore::CXMLServiceRef& node, Change change)
{
    const std::string before = node->getDocumentString()->str();
    const std::string oldNode = node->getString()->str();
    ASSERT_EQ(occurrences(before, oldNode), 1u) << "the node must be unique in its document: " << oldNode;
    change();
    std::string expected = before;
    expected.replace(expected.find(oldNode), oldNode.size(), node->getString()->str());
    EXPECT_EQ(node->getDocumentString()->str(), expected);
}

}  // namespace xml_test
