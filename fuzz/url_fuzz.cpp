// Arbitrary bytes as URL text, as a file path and as an appended name: parsing
// keeps the text as written, escaping never crashes, and every path round-trips.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drelm/nimcore/URL.h"

namespace {

using nimcore::CString;
using nimcore::CStringRef;
using nimcore::CURL;
using nimcore::CURLRef;

CStringRef bytes(const std::string& s)
{
    return CStringRef(new CString(s));
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void asText(const std::string& text)
{
    try {
        const CURL url(bytes(text));
        check(url.getString(false)->str() == text);
        url.getString(true);
        url.getHostName();
        url.getEscapedString(nimcore::CSTR("[]"), nimcore::CSTR("&<>\""), nimcore::kStringEncodingUTF8);
        url.getFileSystemPath(0);
    } catch (const nimcore::CParamException&) {
        // Malformed text, or a file URL with an escaped "/" or NUL.
    }
}

void asPath(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return;
    std::string path = "/" + text;
    const CURL url(bytes(path), false);
    // Parsed anew, the text names the same file.
    const CURL again(url.getString(false));
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    check(url.getFileSystemPath(0)->str() == path);
    check(again.getFileSystemPath(0)->str() == path);
}

void asName(const std::string& name)
{
    if (name.empty() || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return;
    const CURLRef child = CURL("/d", true).copyAndAppendString(bytes(name), false);
    check(child->getFileSystemPath(0)->str() == "/d/" + name);
    check(CURL(child->getString(false)).getFileSystemPath(0)->str() == "/d/" + name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    asText(text);
    asPath(text);
    asName(text);
    return 0;
}
