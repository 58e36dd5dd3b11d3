/*
 * Exercises the argument list builder the way a launcher uses it: texts go in as null-terminated
 * arrays and come back through the conversion to an argv-style array. The helper entries() turns
 * that view into strings, so that whole lists can be compared, and checks the closing null on each
 * read. The tests cover growth, reuse after clear(), independence of copies and the refusal of a
 * negative capacity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drelm/drelmcore/ArgsBuilder.h"
#include "drelm/nimcore/Exception.h"

using drelm::CArgsBuilder;

namespace {

std::vector<std::string> entries(const CArgsBuilder& builder)
{
    std::vector<std::string> texts;
    const char* const* view = builder;
    for (int i = 0; i < builder.size(); ++i)
        texts.emplace_back(view[i]);
    EXPECT_EQ(view[builder.size()], nullptr) << "the view must end with a null";
    return texts;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(ArgsBuilder, AppendsCopiesInOrderBeyondItsCapacity)
{
    CArgsBuilder builder(1);
    EXPECT_EQ(builder.size(), 0);
    EXPECT_EQ(static_cast<const char* const*>(builder)[0], nullptr);

    Texts expected;
    // Capacity 1 is outgrown in the first round; 20 rounds of two texts give the 40 entries
    // expected below.
    for (int round = 0; round < 20; ++round) {
        std::string a = "arg" + std::to_string(round), b = "with space " + std::to_string(round);
        const char* args[] = {a.c_str(), b.c_str(), nullptr};
        builder.addArgs(args);
        expected.push_back(a);
        expected.push_back(b);
        // The caller's texts go away; the builder kept its own.
        a.assign(a.size(), '#');
        b.assign(b.size(), '#');
    }
    // A null array and one holding just its terminator both add nothing, so the size stays 40.
    builder.addArgs(nullptr);
    const char* none[] = {nullptr};
    builder.addArgs(none);
    EXPECT_EQ(builder.size(), 40);
    EXPECT_EQ(entries(builder), expected);

    builder.clear();
    EXPECT_EQ(builder.size(), 0);
    EXPECT_EQ(static_cast<const char* const*>(builder)[0], nullptr);
    const char* again[] = {"again", nullptr};
    builder.addArgs(again);
    EXPECT_EQ(entries(builder), (Texts{"again"}));
}

TEST(ArgsBuilder, CopiesAreDeep)
{
    CArgsBuilder original(2);
    const char* args[] = {"ssh", "-t", nullptr};
    original.addArgs(args);

    CArgsBuilder copy(original);
    // Starting from "old" shows that assignment replaces the former entries instead of appending
    // to them.
    CArgsBuilder assigned(0);
    const char* old[] = {"old", nullptr};
    assigned.addArgs(old);
    assigned = original;
    original.clear();
    const char* other[] = {"other", nullptr};
    original.addArgs(other);

    for (const CArgsBuilder* builder : {&copy, &assigned}) {
        EXPECT_EQ(entries(*builder), (Texts{"ssh", "-t"}));
        EXPECT_NE(static_cast<const char* const*>(*builder)[0], static_cast<const char* const*>(original)[0]);
    }
    // The reference keeps compilers from warning about a plain self-assignment. An operator that
    // freed its own texts before copying would lose them here.
    CArgsBuilder& self = assigned;
    assigned = self;
    EXPECT_EQ(entries(assigned), (Texts{"ssh", "-t"}));
}

TEST(ArgsBuilder, NegativeCapacityIsRejected)
{
    try {
        CArgsBuilder builder(-3);
        FAIL() << "no exception";
    } catch (const nimcore::CParamException& e) {
        EXPECT_NE(std::string(e.getMessage()).find("-3"), std::string::npos) << e.getMessage();
    }
}
