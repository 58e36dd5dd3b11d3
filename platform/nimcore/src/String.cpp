/*
 * Keeps text as bytes, so lengths, offsets and indexes count bytes, not characters. The
 * constructor with an encoding goes through decode(), which checks the input or converts it to
 * UTF-8, while the plain one takes the bytes as they come. Comparisons that ignore case fold ASCII
 * letters only.
 */
#include "drelm/nimcore/String.h"

#include <algorithm>
#include <cstring>

namespace nimcore {
namespace {

bool equalBytes(std::string_view a, std::string_view b, bool ignoreCase)
{
    return ignoreCase ? equalsIgnoringASCIICase(a, b) : a == b;
}

// Offset of the first byte that does not start or continue a valid UTF-8 sequence, or npos.
size_t invalidUTF8At(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        size_t len;
        uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end is reported at its lead byte, and the loop below never
        // reads past the text.
        if (i + len > n)
            return i;
        // The shift leaves the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four
        // bytes. E2 82 AC starts as 2, grows to 0x82 and ends as 0x20AC.
        uint32_t cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode: C0 AF decodes to 0x2F,
        // below the 0x80 that needs two bytes, and ED A0 80 gives the surrogate 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string decode(const char* text, uint32_t encoding)
{
    // Null gives an empty string before the encoding is looked at, so even an unsupported one
    // passes here.
    if (!text)
        return {};
    std::string_view in(text);
    switch (encoding) {
    case kStringEncodingUTF8:
        if (size_t at = invalidUTF8At(in); at != std::string_view::npos)
            throwParam("text is not valid UTF-8: byte 0x%02x at offset %zu", static_cast<unsigned char>(in[at]), at);
        return std::string(in);
    case kStringEncodingASCII:
        for (size_t i = 0; i < in.size(); ++i)
            if (static_cast<unsigned char>(in[i]) >= 0x80)
                throwParam("text is not ASCII: byte 0x%02x at offset %zu", static_cast<unsigned char>(in[i]), i);
        return std::string(in);
    case kStringEncodingISOLatin1: {
        std::string out;
        out.reserve(in.size());
        for (unsigned char c : in) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                // Latin 1 bytes equal their code points, so the upper half always takes two bytes:
                // E9 becomes C3 A9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    default:
        throwParam("unsupported string encoding 0x%08x; expected UTF-8 (0x08000100), ASCII (0x0600) or ISO Latin 1 (0x0201)",
                   encoding);
    }
}

}  // namespace

CString::CString(const char* text) : _text(text ? text : "") {}

CString::CString(const char* text, uint32_t encoding) : _text(decode(text, encoding)) {}

CString::CString(const CString& other, eStringOptions) : CDataValue(), _text(other._text) {}

CString::CString(const CString& other, size_t start, size_t length) : CDataValue()
{
    const size_t size = other._text.size();
    // Length 0 means up to the end: from "abcdef", start 2 gives "cdef" and start 6 an empty
    // string. Comparing with size - start avoids the overflow that start + length could have.
    if (start > size || (length != 0 && length > size - start))
        throwParam("substring of %zu bytes at %zu does not fit a string of %zu bytes", length, start, size);
    _text = other._text.substr(start, length == 0 ? std::string::npos : length);
}

void CString::append(const char* text)
{
    if (text)
        _text += text;
}

bool CString::beginsWith(std::string_view prefix, bool ignoreCase) const
{
    return prefix.size() <= _text.size() && equalBytes(view().substr(0, prefix.size()), prefix, ignoreCase);
}

bool CString::endsWith(std::string_view suffix, bool ignoreCase) const
{
    // The size test must come first, or the subtraction below would wrap around.
    return suffix.size() <= _text.size() &&
           equalBytes(view().substr(_text.size() - suffix.size()), suffix, ignoreCase);
}

char CString::operator[](size_t index) const
{
    // An index equal to the size is allowed and reads the terminating zero.
    if (index > _text.size())
        throwParam("index %zu is past the end of a string of %zu bytes", index, _text.size());
    return _text.c_str()[index];
}

CStringRef CString::emptyToNullString(const CStringRef& s)
{
    return s && s->getLength() > 0 ? s : CStringRef();
}

CStringRef CString::nullToEmptyString(const CStringRef& s)
{
    return s ? s : CStringRef(new CString());
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) noexcept
{
    // Given both ends, std::equal returns false for different lengths. Bytes from 0x80 up must
    // match exactly.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Null stays null here, whereas the CString constructor turns it into an empty string.
CStringRef CSTR(const char* text, int)
{
    return text ? CStringRef(new CString(text)) : CStringRef();
}

}  // namespace nimcore
