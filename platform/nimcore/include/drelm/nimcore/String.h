#pragma once
// Strings are UTF-8 bytes held by reference-counted objects. The byte count is
// the length; a string never changes once others can see it, except through
// append by the code that made it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/Format.h"
#include "drelm/nimcore/SharedObject.h"

namespace nimcore {

// Text encodings a CString can be made from (the values callers pass).
constexpr uint32_t kStringEncodingUTF8 = 0x08000100;
constexpr uint32_t kStringEncodingASCII = 0x0600;
constexpr uint32_t kStringEncodingISOLatin1 = 0x0201;

enum eStringOptions : uint32_t {
    kStringOptionNone = 0,
    kStringOptionDetached = 2,  // a copy that shares no storage with its source
};

class DRELM_EXPORT CDataValue : public CSharedObject {};

class CString;
using CStringRef = CSharedObjectRef<CString>;

class DRELM_EXPORT CString : public CDataValue {
public:
    CString() = default;
    // A null text gives the empty string.
    CString(const char* text);
    // Decodes `text` from `encoding` (UTF-8, ASCII or ISO Latin 1); invalid bytes are an error.
    CString(const char* text, uint32_t encoding);
    explicit CString(std::string text) noexcept : _text(std::move(text)) {}
    explicit CString(std::string_view text) : _text(text) {}
    CString(const CString& other) : CDataValue(), _text(other._text) {}
    CString(const CString& other, eStringOptions options);
    // `length` bytes from `start`; a length of 0 means to the end.
    CString(const CString& other, size_t start, size_t length);
    CString& operator=(const CString&) = delete;

    template <class... Args>
    static CStringRef sprintf(const char* format, const Args&... args)
    {
        return CStringRef(new CString(formatText(format, args...)));
    }

    void append(const CString& other) { _text += other._text; }
    void append(const char* text);
    void append(std::string_view text) { _text += text; }

    bool beginsWith(std::string_view prefix, bool ignoreCase = false) const;
    bool endsWith(std::string_view suffix, bool ignoreCase = false) const;
    bool beginsWith(const CString& prefix, bool ignoreCase = false) const { return beginsWith(prefix.view(), ignoreCase); }
    bool endsWith(const CString& suffix, bool ignoreCase = false) const { return endsWith(suffix.view(), ignoreCase); }
    bool beginsWith(const char* prefix, bool ignoreCase = false) const { return beginsWith(std::string_view(prefix), ignoreCase); }
    bool endsWith(const char* suffix, bool ignoreCase = false) const { return endsWith(std::string_view(suffix), ignoreCase); }

    size_t getLength() const noexcept { return _text.size(); }
    // The byte at `index`; the index equal to the length gives the terminating 0.
    char operator[](size_t index) const;
    bool operator==(const CString& other) const noexcept { return _text == other._text; }
    bool operator==(std::string_view other) const noexcept { return _text == other; }
    bool operator==(const char* other) const noexcept { return other && _text == other; }

    const char* getCharPtr() const noexcept { return _text.c_str(); }
    const char* getUTF8Ptr() const noexcept { return _text.c_str(); }
    // The object that "%@" takes.
    const CString* getStringRef() const noexcept { return this; }
    std::string_view view() const noexcept { return _text; }
    const std::string& str() const noexcept { return _text; }

    static CStringRef emptyToNullString(const CStringRef& s);
    static CStringRef nullToEmptyString(const CStringRef& s);

private:
    std::string _text;
};

// Byte-wise equality with the ASCII letters' case ignored (the other bytes compared as they are).
DRELM_EXPORT bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept;

// A new string from a NUL-terminated text; a null text gives a null reference.
DRELM_EXPORT CStringRef CSTR(const char* text, int options = 0);

}  // namespace nimcore
