#include "nimcore/URL.h"

#include <uriparser/Uri.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "URLEscape.h"

using nimcore::CNullPointerException;
using nimcore::CString;
using nimcore::CStringRef;
using nimcore::throwParam;

namespace {

class ParsedURI {
public:
    ParsedURI() = default;
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;
    ~ParsedURI() { uriFreeUriMembersA(&uri); }

    UriUriA uri{};
};

std::optional<std::string> rangeText(const UriTextRangeA& range)
{
    // An empty range may point outside the text; only its being set counts.
    if (!range.first)
        return std::nullopt;
    return std::string(range.first, range.afterLast);
}

std::string unexpectedAt(std::string_view text, size_t offset)
{
    if (offset >= text.size())
        return "unexpected end of text";
    const unsigned char c = text[offset];
    if (c > 0x20 && c < 0x7F)
        return nimcore::formatText("unexpected \"%c\"", c);
    return nimcore::formatText("unexpected byte 0x%02x", c);
}

std::string bracketed(std::string_view host)
{
    std::string text;
    text.reserve(host.size() + 2);
    text += '[';
    text += host;
    text += ']';
    return text;
}

std::string currentDirectory(std::string_view relativePath)
{
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        const int error = errno;
        nimcore::throwSystem(nimcore::kSystemCallExceptionType, error,
                             "getcwd() failed while making a file URL for the relative path \"%s\": %s",
                             std::string(relativePath), std::strerror(error));
    }
    return cwd.get();
}

}  // namespace

CURL::CURL(const CStringRef& text)
{
    if (!text)
        CNullPointerException("Error: text is null!").Throw();
    _c = parse(text->view());
}

CURL::CURL(const char* text)
{
    if (!text)
        CNullPointerException("Error: text is null!").Throw();
    _c = parse(text);
}

CURL::CURL(const CStringRef& path, bool isDirectory)
{
    if (!path)
        CNullPointerException("Error: path is null!").Throw();
    _c = fileComponents(path->view(), isDirectory);
}

CURL::CURL(const char* path, bool isDirectory)
{
    if (!path)
        CNullPointerException("Error: path is null!").Throw();
    _c = fileComponents(path, isDirectory);
}

CURL::CURL(const Components& parent, std::string path)
    : _c{parent.scheme, parent.userInfo, parent.host,     parent.port,
         std::move(path), parent.query, parent.fragment, parent.portNumber}
{
}

CURL::Components CURL::parse(std::string_view text)
{
    // Given as a range, so that a NUL byte inside the text is an error, not its end.
    const char* first = text.empty() ? "" : text.data();
    ParsedURI parsed;
    const char* errorAt = nullptr;
    const int rc = uriParseSingleUriExA(&parsed.uri, first, first + text.size(), &errorAt);
    if (rc == URI_ERROR_MALLOC)
        throw std::bad_alloc();
    if (rc != URI_SUCCESS) {
        const size_t offset = errorAt ? size_t(errorAt - first) : 0;
        throwParam("URL text \"%s\" is malformed at offset %zu: %s", std::string(text), offset,
                   unexpectedAt(text, offset));
    }
    const UriUriA& u = parsed.uri;

    Components c;
    c.scheme = rangeText(u.scheme);
    c.userInfo = rangeText(u.userInfo);
    c.host = rangeText(u.hostText);
    if (c.host && (u.hostData.ip6 || u.hostData.ipFuture.first))
        c.host = bracketed(*c.host);
    c.port = rangeText(u.portText);
    if (c.port && !c.port->empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(c.port->data(), c.port->data() + c.port->size(), value);
        if (ec != std::errc() || end != c.port->data() + c.port->size() || value > 65535)
            throwParam("URL text \"%s\" has the port %s; expected 0 to 65535", std::string(text), *c.port);
        c.portNumber = int(value);
    }
    // The segments joined by "/"; a path after an authority, or a rooted one, begins with "/".
    if (u.absolutePath || (u.hostText.first && u.pathHead))
        c.path += '/';
    for (const UriPathSegmentA* s = u.pathHead; s; s = s->next) {
        c.path += std::string_view(s->text.first, size_t(s->text.afterLast - s->text.first));
        if (s->next)
            c.path += '/';
    }
    c.query = rangeText(u.query);
    c.fragment = rangeText(u.fragment);
    return c;
}

CURL::Components CURL::fileComponents(std::string_view path, bool isDirectory)
{
    if (path.empty())
        throwParam("file system path is empty; expected a POSIX path");
    if (path.find('\0') != std::string_view::npos)
        throwParam("file system path \"%s\" holds a NUL byte", std::string(path));
    std::string absolute;
    if (path.front() != '/') {
        absolute = currentDirectory(path);
        if (absolute.back() != '/')
            absolute += '/';
    }
    absolute += path;
    if (isDirectory && absolute.back() != '/')
        absolute += '/';

    Components c;
    c.scheme = "file";
    c.host = "";
    c.path.reserve(nimcore::url::encodedPathSize(absolute, true));
    nimcore::url::appendEncodedPath(c.path, absolute, true);
    return c;
}

std::string CURL::compose(const Components& c)
{
    std::string text;
    if (c.scheme) {
        text += *c.scheme;
        text += ':';
    }
    if (c.host) {
        text += "//";
        if (c.userInfo) {
            text += *c.userInfo;
            text += '@';
        }
        text += *c.host;
        if (c.port) {
            text += ':';
            text += *c.port;
        }
    }
    text += c.path;
    if (c.query) {
        text += '?';
        text += *c.query;
    }
    if (c.fragment) {
        text += '#';
        text += *c.fragment;
    }
    return text;
}

CStringRef CURL::getHostName() const
{
    if (!_c.host || _c.host->empty())
        return {};
    return CStringRef(new CString(*_c.host));
}

int CURL::getPortNumber() const
{
    return _c.portNumber;
}

CStringRef CURL::getString(bool decoded) const
{
    std::string text = compose(_c);
    return CStringRef(new CString(decoded ? nimcore::url::percentDecode(text) : std::move(text)));
}

CStringRef CURL::getFileSystemPath(int style) const
{
    if (style != 0)
        throwParam("unsupported file system path style %d; expected 0 (POSIX)", style);
    const bool local = _c.scheme && nimcore::equalsIgnoringASCIICase(*_c.scheme, "file") &&
                       (!_c.host || _c.host->empty() || nimcore::equalsIgnoringASCIICase(*_c.host, "localhost"));
    if (!local || !_c.path.starts_with('/'))
        return {};
    std::string path = nimcore::url::percentDecode(_c.path);
    // An escaped "/" or NUL would name another file than the URL's segments say.
    if (path.find('\0') != std::string::npos || std::ranges::count(path, '/') != std::ranges::count(_c.path, '/'))
        throwParam("the path of file URL \"%s\" holds an escaped \"/\" or NUL byte, which no file name can hold",
                   compose(_c));
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return CStringRef(new CString(std::move(path)));
}

CURLRef CURL::copyAndAppendString(const CStringRef& name, bool isDirectory) const
{
    if (!name)
        CNullPointerException("Error: name is null!").Throw();
    const std::string_view segment = name->view();
    if (segment.empty())
        throwParam("can't append an empty name to URL \"%s\"", compose(_c));
    if (const auto at = std::ranges::find_if(segment, [](char c) { return c == '/' || c == '\0'; });
        at != segment.end())
        throwParam("name \"%s\" holds %s at offset %zu; expected one path segment", name->str(),
                   *at == '/' ? "\"/\"" : "a NUL byte", size_t(at - segment.begin()));

    const bool addSlash = !_c.path.ends_with('/');
    std::string path;
    path.reserve(_c.path.size() + addSlash + nimcore::url::encodedPathSize(segment, false) + isDirectory);
    path += _c.path;
    if (addSlash)
        path += '/';
    nimcore::url::appendEncodedPath(path, segment, false);
    if (isDirectory)
        path += '/';
    return CURLRef(new CURL(_c, std::move(path)));
}

CURLRef CURL::copyAndReplaceComponents(const CStringRef& scheme, const CStringRef& host, int port,
                                       const CStringRef& path) const
{
    if (port < 0 || port > 65535)
        throwParam("port %d is out of range; expected 1 to 65535, or 0 to keep the port", port);
    Components wanted = _c;
    if (scheme)
        wanted.scheme = scheme->str();
    if (host) {
        const std::string& h = host->str();
        // A bare IPv6 literal would read as a host and a port.
        const bool bareIPv6 = h.find(':') != std::string::npos && !h.starts_with('[');
        wanted.host = bareIPv6 ? bracketed(h) : h;
    }
    if (port != 0) {
        wanted.port = std::to_string(port);
        wanted.portNumber = port;
        if (!wanted.host)
            wanted.host = "";
    }
    if (path)
        wanted.path = path->str();

    const std::string text = compose(wanted);
    Components got = parse(text);
    // Text that parses but splits otherwise (a host glued to a rootless path, a
    // "/" in the host) would silently name another resource.
    if (got != wanted)
        throwParam("replacing components of URL \"%s\" gives \"%s\", which reads back as other components "
                   "(a path after a host must begin with \"/\")",
                   compose(_c), text);
    return CURLRef(new CURL(std::move(got)));
}

CStringRef CURL::getEscapedString(const CStringRef& leaveUnescaped, const CStringRef& toEscape,
                                  uint32_t encoding) const
{
    if (encoding != nimcore::kStringEncodingUTF8)
        throwParam("unsupported encoding 0x%08x for URL escapes; expected UTF-8 (0x%08x)", encoding,
                   nimcore::kStringEncodingUTF8);
    const std::string_view leave = leaveUnescaped ? leaveUnescaped->view() : std::string_view();
    const std::string_view extra = toEscape ? toEscape->view() : std::string_view();
    return CStringRef(new CString(nimcore::url::escapeText(compose(_c), leave, extra)));
}
