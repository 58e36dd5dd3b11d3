#pragma once
// A growable, null-terminated array of texts, as execve() and friends take it.
// Every text is copied in; copies of the builder are deep.

#include <deque>
#include <string>
#include <vector>

#include "drelm/nimcore/Export.h"

namespace drelm {

class DRELM_EXPORT CArgsBuilder {
public:
    // `capacity` is the number of entries to make room for; it must not be negative.
    explicit CArgsBuilder(int capacity);
    CArgsBuilder(const CArgsBuilder& other);
    CArgsBuilder& operator=(const CArgsBuilder& other);
    ~CArgsBuilder();

    void clear();
    // Appends the entries of a null-terminated array, in order; a null array adds nothing.
    void addArgs(const char* const* args);
    int size() const noexcept { return static_cast<int>(_texts.size()); }
    // The entries in order, then a null. Valid until the builder changes.
    operator const char* const*() const noexcept { return _view.data(); }

private:
    void append(const char* text);

    std::deque<std::string> _texts;  // a deque never moves its elements, so _view stays valid
    std::vector<const char*> _view;  // _texts' texts, then a null
};

}  // namespace drelm
