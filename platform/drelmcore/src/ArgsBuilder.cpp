/*
 * Keeps two containers in step: each text is copied into _texts, and _view points at those copies,
 * with a null last.
 */
#include "drelm/drelmcore/ArgsBuilder.h"

#include <utility>

#include "drelm/nimcore/Exception.h"

namespace drelm {

CArgsBuilder::CArgsBuilder(int capacity)
{
    if (capacity < 0)
        nimcore::throwParam("CArgsBuilder: capacity %d is negative, expected 0 or more", capacity);
    // The extra slot is for the closing null: capacity 3 reserves 4.
    _view.reserve(static_cast<size_t>(capacity) + 1);
    _view.push_back(nullptr);
}

CArgsBuilder::CArgsBuilder(const CArgsBuilder& other) : CArgsBuilder(other.size())
{
    for (const auto& text : other._texts)
        append(text.c_str());
}

CArgsBuilder& CArgsBuilder::operator=(const CArgsBuilder& other)
{
    if (this != &other) {
        // Copied before anything changes, so a throw leaves this builder as it was.
        CArgsBuilder copy(other);
        // Swapping keeps every element where it is, so both views stay valid.
        _texts.swap(copy._texts);
        _view.swap(copy._view);
    }
    return *this;
}

CArgsBuilder::~CArgsBuilder() = default;

void CArgsBuilder::clear()
{
    _texts.clear();
    _view.assign(1, nullptr);
}

void CArgsBuilder::addArgs(const char* const* args)
{
    if (!args)
        return;
    for (; *args; ++args)
        append(*args);
}

void CArgsBuilder::append(const char* text)
{
    _texts.emplace_back(text);
    try {
        _view.push_back(nullptr);
    } catch (...) {
        _texts.pop_back();
        throw;
    }
    // Overwrites the old null: with two texts before, _view has grown from 3 to 4 and index 2 is
    // set.
    _view[_view.size() - 2] = _texts.back().c_str();
}

}  // namespace drelm
