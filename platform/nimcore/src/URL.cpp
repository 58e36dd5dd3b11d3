/*
 * Holds a URL as a block of components, which URLs can share, plus a path in two parts: a head in
 * that block and a tail of each object's own. Text enters through uriparser and is copied into
 * those parts; composing joins them again, so a set but empty part keeps its delimiter. A file
 * system path is made absolute and percent-encoded first. Appending a name reuses the block and
 * writes a new tail into the same allocation as the new object. Error messages quote URLs with the
 * password replaced by "***".
 */
#include "drelm/nimcore/URL.h"

#include <arpa/inet.h>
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

namespace nimcore {

namespace {

// Owns what uriparser allocates for a parse, such as the list of path segments, and frees it on
// every way out. A copy would free the same list twice, so there is none. The text ranges inside
// point into the parsed text, which must outlive this object.
class ParsedURI {
public:
    ParsedURI() = default;
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;
    ~ParsedURI() { uriFreeUriMembersA(&uri); }

    // Zeroed, so that the destructor finds nothing to free when no parse has filled it.
    UriUriA uri{};
};

std::optional<std::string> rangeText(const UriTextRangeA& range)
{
    // An empty range may point outside the text; only its being set counts.
    if (!range.first)
        return std::nullopt;
    return std::string(range.first, range.afterLast);
}

// Only visible ASCII is shown as a character; a space comes out as "byte 0x20", so that it can be
// seen in the message.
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

// Where the password of a URL text's user info lies, to be shown as "***" in
// messages. Text that does not parse has its user info found as far as the
// last "@": a password may hold "/", "?" or "#", which would end an authority.
struct PasswordRange {
    // The range is half open, and `from >= to` means there is nothing to hide, as for "u:@h" with
    // its empty password.
    size_t from = 0;
    size_t to = 0;

    explicit PasswordRange(std::string_view text)
    {
        const char* first = text.empty() ? "" : text.data();
        ParsedURI parsed;
        const char* errorAt = nullptr;
        if (uriParseSingleUriExA(&parsed.uri, first, first + text.size(), &errorAt) == URI_SUCCESS) {
            const UriTextRangeA& user = parsed.uri.userInfo;
            // The first colon ends the user name, so "u:a:b" has the password "a:b".
            if (const char* colon = user.first ? std::find(user.first, user.afterLast, ':') : nullptr;
                colon && colon != user.afterLast) {
                from = size_t(colon + 1 - first);
                to = size_t(user.afterLast - first);
            }
        } else if (const size_t slashes = text.find("//"); slashes != std::string_view::npos) {
            const size_t at = text.rfind('@');
            const size_t colon = text.find(':', slashes + 2);
            // With no colon found, `colon` is npos, the largest value, so `colon < at` fails and
            // nothing is hidden.
            if (at != std::string_view::npos && at > slashes && colon < at) {
                from = colon + 1;
                to = at;
            }
        }
    }

    bool holds(size_t offset) const { return offset >= from && offset < to; }

    // Where `offset` of the text is in hiddenIn()'s: a place in the password is at its "***".
    size_t shownOffset(size_t offset) const
    {
        if (from >= to || offset < from)
            return offset;
        return holds(offset) ? from : offset - (to - from) + 3;
    }

    // Must be given the same text the range was built from, since the offsets are applied
    // unchecked.
    std::string hiddenIn(std::string_view text) const
    {
        if (from >= to)
            return std::string(text);
        std::string shown(text.substr(0, from));
        shown += "***";
        shown += text.substr(to);
        return shown;
    }
};

std::string withoutPassword(std::string_view text)
{
    return PasswordRange(text).hiddenIn(text);
}

std::string currentDirectory(std::string_view relativePath)
{
    // With a null buffer and size 0, getcwd() allocates a buffer of the needed length with malloc,
    // hence the release through free().
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        // Saved at once, because building the message arguments may change errno.
        const int error = errno;
        nimcore::throwSystem(nimcore::kSystemCallExceptionType, error,
                             "getcwd() failed while making a file URL for the relative path \"%s\": %s",
                             std::string(relativePath), std::strerror(error));
    }
    return cwd.get();
}

}  // namespace

CURL::CURL(const CStringRef& text) : CURL(parse(requireNonNull(text, "text")->view())) {}

CURL::CURL(const char* text) : CURL(parse(requireNonNull(text, "text"))) {}

CURL::CURL(const CStringRef& path, bool isDirectory)
    : CURL(fileParts(requireNonNull(path, "path")->view(), isDirectory))
{
}

CURL::CURL(const char* path, bool isDirectory) : CURL(fileParts(requireNonNull(path, "path"), isDirectory))
{
}

// A URL built this way has no room behind the object for its path, so the tail gets a separate
// allocation that the destructor frees. The head stays empty.
CURL::CURL(Parts parts)
    : _shared(new Shared(new Components(std::move(parts.authority), std::move(parts.extras)), {}))
{
    ownCopyOf(parts.path);
}

// Copies no bytes: `pathInBlock` must lie in the same allocation as this object, as withPath()
// arranges, and so goes away with it.
CURL::CURL(SharedRef shared, std::string_view pathInBlock) noexcept
    : _shared(std::move(shared)), _pathData(pathInBlock.data()), _pathSize(pathInBlock.size())
{
}

// The components are shared, but the path bytes may lie inside the other object's block and would
// vanish with it, so they are copied.
CURL::CURL(const CURL& other) : CSharedObject(other), _shared(other._shared)
{
    ownCopyOf(other.pathTail());
}

CURL& CURL::operator=(const CURL& other)
{
    if (this != &other) {
        // This URL's block keeps its old path bytes unused: it can't grow.
        const char* const old = _ownsPath ? _pathData : nullptr;
        // The copy is allocated before any member changes, so a failed allocation leaves this URL
        // as it was. The old bytes go only after that.
        ownCopyOf(other.pathTail());
        delete[] old;
        _shared = other._shared;
    }
    return *this;
}

CURL::~CURL()
{
    if (_ownsPath)
        delete[] _pathData;
}

// Overwrites the path members without freeing what they held; an assignment has to keep the old
// pointer itself. An empty tail takes no allocation and leaves nothing owned.
void CURL::ownCopyOf(std::string_view tail)
{
    char* const copy = tail.empty() ? nullptr : new char[tail.size()];
    if (copy)
        std::memcpy(copy, tail.data(), tail.size());
    _pathData = copy;
    _pathSize = tail.size();
    _ownsPath = copy != nullptr;
}

std::string CURL::path() const
{
    std::string whole;
    whole.reserve(_shared->pathHead.size() + _pathSize);
    whole += _shared->pathHead;
    whole += pathTail();
    return whole;
}

void* CURL::operator new(size_t size)
{
    return ::operator new(size);
}

// Takes no size on purpose: a block from withPath() is longer than sizeof(CURL), so a size derived
// from the type would be wrong.
void CURL::operator delete(void* block) noexcept
{
    ::operator delete(block);
}

// Builds the object and its path tail in one allocation: the sizes of the pieces are summed first,
// then the bytes are laid end to end behind the object. For pieces "/a", "/", "b" and "" the tail
// is the 4 bytes "/a/b". The pieces may point into another URL's path, as they are copied before
// the return.
CURLRef CURL::withPath(SharedRef shared, std::initializer_list<std::string_view> pieces)
{
    size_t size = 0;
    for (const std::string_view piece : pieces)
        size += piece.size();
    void* const block = operator new(sizeof(CURL) + size);
    // Bytes of the block's own storage, past the object: char needs no alignment.
    char* const path = static_cast<char*>(block) + sizeof(CURL);
    char* end = path;
    // memcpy, not a ranges copy: that compiles to a byte loop, the most of a walk's cost per entry.
    for (const std::string_view piece : pieces) {
        // An empty piece may have a null pointer, which memcpy does not allow even for zero bytes.
        if (!piece.empty())
            std::memcpy(end, piece.data(), piece.size());
        end += piece.size();
    }
    return CURLRef::adoptNew(::new (block) CURL(std::move(shared), std::string_view(path, size)));
}

// Splits text into parts that compose() can join again. Escapes are kept as written and nothing is
// normalised, which copyAndReplaceComponents() relies on when it compares parts.
CURL::Parts CURL::parse(std::string_view text)
{
    // Given as a range, so that a NUL byte inside the text is an error, not its end.
    const char* first = text.empty() ? "" : text.data();
    ParsedURI parsed;
    const char* errorAt = nullptr;
    const int rc = uriParseSingleUriExA(&parsed.uri, first, first + text.size(), &errorAt);
    // Told apart first, as running out of memory says nothing about the text.
    if (rc == URI_ERROR_MALLOC)
        throw std::bad_alloc();
    if (rc != URI_SUCCESS) {
        const size_t offset = errorAt ? size_t(errorAt - first) : 0;
        // The message quotes the text, and its offset must fit the quoted form, so both go through
        // the password range. An error inside the password is reported without naming the
        // character.
        const PasswordRange password(text);
        throwParam("URL text \"%s\" is malformed at offset %zu: %s", password.hiddenIn(text),
                   password.shownOffset(offset),
                   password.holds(offset) ? "unexpected character in the password" : unexpectedAt(text, offset));
    }
    const UriUriA& u = parsed.uri;

    Parts p;
    Authority& a = p.authority;
    a.scheme = rangeText(u.scheme);
    a.userInfo = rangeText(u.userInfo);
    a.host = rangeText(u.hostText);
    // uriparser leaves the brackets out of the host text of an IP literal. They are put back, so
    // that "[::1]" is stored as such and its colons can't be read as a port.
    if (a.host && (u.hostData.ip6 || u.hostData.ipFuture.first))
        a.host = bracketed(*a.host);
    a.port = rangeText(u.portText);
    if (a.port && !a.port->empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(a.port->data(), a.port->data() + a.port->size(), value);
        // Digits too many for an unsigned value fail in `ec`; a number such as 65536 converts and
        // is caught by the comparison.
        if (ec != std::errc() || end != a.port->data() + a.port->size() || value > 65535)
            throwParam("URL text \"%s\" has the port %s; expected 0 to 65535", withoutPassword(text), *a.port);
        a.portNumber = int(value);
    }
    // The segments joined by "/"; a path after an authority, or a rooted one, begins with "/".
    if (u.absolutePath || (u.hostText.first && u.pathHead))
        p.path += '/';
    // A trailing slash shows up as an empty last segment: "/a/b/" is "a", "b" and "", which joins
    // back to the same text.
    for (const UriPathSegmentA* s = u.pathHead; s; s = s->next) {
        p.path += std::string_view(s->text.first, size_t(s->text.afterLast - s->text.first));
        if (s->next)
            p.path += '/';
    }
    p.extras.query = rangeText(u.query);
    p.extras.fragment = rangeText(u.fragment);
    return p;
}

// Builds the parts directly instead of composing and parsing text, so the checks here are what
// keeps a scheme or host from bringing in delimiters of its own. An empty host passes, and port 0
// is written out as ":0".
CURLRef CURL::fromHostAndPort(std::string_view scheme, std::string_view host, int port)
{
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isAlnum = [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); };
    if (scheme.empty() || !isAlpha(scheme.front())
        || !std::ranges::all_of(scheme, [&](char c) { return isAlnum(c) || c == '+' || c == '-' || c == '.'; }))
        throwParam("\"%s\" is no URL scheme; expected a letter, then letters, digits, \"+\", \"-\" or \".\"",
                   std::string(scheme));
    bool valid;
    if (host.starts_with('[')) {
        char literal[INET6_ADDRSTRLEN];
        in6_addr address;
        // The length is tested before 2 is taken off, so a lone "[" can't wrap round, and the
        // strict "<" leaves room for the terminating NUL that inet_pton() needs.
        valid = host.size() >= 2 && host.back() == ']' && host.size() - 2 < sizeof literal;
        if (valid) {
            *std::ranges::copy(host.substr(1, host.size() - 2), literal).out = '\0';
            valid = ::inet_pton(AF_INET6, literal, &address) == 1;
        }
    } else {
        // With ":", "/", "@" and "%" left out, a name can hold neither a port, a path, user info
        // nor an escape.
        valid = std::ranges::all_of(host, [&](char c) {
            return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        });
    }
    if (!valid)
        throwParam("host \"%s\" is unusable in a URL; expected a name, an IPv4 address or a bracketed IPv6 address",
                   std::string(host));
    if (port < 0 || port > 65535)
        throwParam("port %d is out of range; expected 0 to 65535", port);

    Authority a;
    a.scheme.emplace(scheme);
    a.host.emplace(host);
    char digits[8];
    // The port is at most five digits after the range check, so the conversion always fits.
    a.port.emplace(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
    a.portNumber = port;
    return withPath(SharedRef(new Shared(new Components(std::move(a), Extras{}), {})), {});
}

// Turns a raw path into an encoded one: "/tmp/a b" as a directory becomes "/tmp/a%20b/". The file
// system is not asked whether the path is a directory, and "." and ".." stay in place.
CURL::Parts CURL::fileParts(std::string_view path, bool isDirectory)
{
    if (path.empty())
        throwParam("file system path is empty; expected a POSIX path");
    if (path.find('\0') != std::string_view::npos)
        throwParam("file system path \"%s\" holds a NUL byte", std::string(path));
    std::string absolute;
    if (path.front() != '/') {
        absolute = currentDirectory(path);
        // In the root directory the current path is "/" already; another slash would give "//x".
        if (absolute.back() != '/')
            absolute += '/';
    }
    absolute += path;
    if (isDirectory && absolute.back() != '/')
        absolute += '/';

    Parts p;
    p.authority.scheme = "file";
    p.authority.host = "";
    p.path.reserve(nimcore::url::encodedPathSize(absolute, true));
    nimcore::url::appendEncodedPath(p.path, absolute, true);
    return p;
}

// The reverse of parse(). The parts are expected in escaped form, as nothing is encoded here. User
// info and port are written only together with a host, since they have no place in a URL without
// one.
std::string CURL::compose(const Authority& a, std::string_view pathHead, std::string_view pathTail,
                          const Extras& extras)
{
    std::string text;
    if (a.scheme) {
        text += *a.scheme;
        text += ':';
    }
    if (a.host) {
        text += "//";
        if (a.userInfo) {
            text += *a.userInfo;
            text += '@';
        }
        text += *a.host;
        if (a.port) {
            text += ':';
            text += *a.port;
        }
    }
    text += pathHead;
    text += pathTail;
    if (extras.query) {
        text += '?';
        text += *extras.query;
    }
    if (extras.fragment) {
        text += '#';
        text += *extras.fragment;
    }
    return text;
}

// Includes the password; messages take shownText() instead.
std::string CURL::fullText() const
{
    return compose(authority(), _shared->pathHead, pathTail(), extras());
}

std::string CURL::shownText() const
{
    return withoutPassword(fullText());
}

CStringRef CURL::getHostName() const
{
    const std::optional<std::string>& host = authority().host;
    if (!host || host->empty())
        return {};
    return CStringRef(new CString(*host));
}

// The view points into the shared components, so it must not be used after the last URL holding
// them is gone.
std::string_view CURL::getHostView() const noexcept
{
    const std::optional<std::string>& host = authority().host;
    return host ? std::string_view(*host) : std::string_view();
}

int CURL::getPortNumber() const
{
    return authority().portNumber;
}

CStringRef CURL::getString(bool decoded) const
{
    std::string composed = fullText();
    // Decoded text may not parse back to the same URL: "%2F" turns into a separator and "%25" into
    // a bare "%".
    return CStringRef(new CString(decoded ? nimcore::url::percentDecode(composed) : std::move(composed)));
}

CStringRef CURL::getStringWithoutPassword() const
{
    return CStringRef(new CString(shownText()));
}

CStringRef CURL::getFileSystemPath(int style) const
{
    if (style != 0)
        throwParam("unsupported file system path style %d; expected 0 (POSIX)", style);
    const Authority& a = authority();
    // Any other host names a file on another machine, which has no local path, so the caller gets
    // null rather than an error.
    const bool local = a.scheme && nimcore::equalsIgnoringASCIICase(*a.scheme, "file") &&
                       (!a.host || a.host->empty() || nimcore::equalsIgnoringASCIICase(*a.host, "localhost"));
    if (!local)
        return {};
    const std::string escaped = path();
    if (!escaped.starts_with('/'))
        return {};
    // Decoding comes before the checks below: "/a%2Fb" has one slash escaped and two decoded, and
    // the differing counts give it away.
    std::string decoded = nimcore::url::percentDecode(escaped);
    // An escaped "/" or NUL would name another file than the URL's segments say.
    if (decoded.find('\0') != std::string::npos || std::ranges::count(decoded, '/') != std::ranges::count(escaped, '/'))
        throwParam("the path of file URL \"%s\" holds an escaped \"/\" or NUL byte, which no file name can hold",
                   shownText());
    // The directory mark is dropped, but "/" itself stays, as an empty path would name nothing.
    if (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    return CStringRef(new CString(std::move(decoded)));
}

// Folds head and tail into the head of a new block and leaves the tail empty. Names appended to
// the result then store only what follows: under "/a/b" the child "c" has the tail "/c".
CURLRef CURL::copyDetached() const
{
    return withPath(SharedRef(new Shared(_shared->components, path())), {});
}

CURLRef CURL::copyAndAppendString(const CStringRef& name, bool isDirectory) const
{
    if (!name)
        throwNull("name");
    return copyAndAppendString(name->view(), isDirectory);
}

CURLRef CURL::copyAndAppendString(std::string_view segment, bool isDirectory) const
{
    if (segment.empty())
        throwParam("can't append an empty name to URL \"%s\"", shownText());
    // Most names need no escape, and so hold neither "/" nor NUL: their size says so in one scan.
    const size_t encodedSize = nimcore::url::encodedPathSize(segment, false);
    std::string encoded;
    if (encodedSize != segment.size()) {
        if (const auto at = std::ranges::find_if(segment, [](char c) { return c == '/' || c == '\0'; });
            at != segment.end())
            throwParam("name \"%s\" holds %s at offset %zu; expected one path segment", std::string(segment),
                       *at == '/' ? "\"/\"" : "a NUL byte", size_t(at - segment.begin()));
        encoded.reserve(encodedSize);
        nimcore::url::appendEncodedPath(encoded, segment, false);
    }
    // The name is not empty, so an empty `encoded` means only that no escape was needed.
    const std::string_view name = encoded.empty() ? segment : std::string_view(encoded);
    const std::string_view own = pathTail();
    const bool endsWithSlash = own.empty() ? _shared->pathHead.ends_with('/') : own.ends_with('/');
    return withPath(_shared, {own, endsWithSlash ? "" : "/", name, isDirectory ? "/" : ""});
}

// A null argument or port 0 keeps that component. The path is taken as already escaped, so a "?"
// in it would start a query and be refused by the comparison after parsing.
CURLRef CURL::copyAndReplaceComponents(const CStringRef& scheme, const CStringRef& host, int port,
                                       const CStringRef& path) const
{
    if (port < 0 || port > 65535)
        throwParam("port %d is out of range; expected 1 to 65535, or 0 to keep the port", port);
    Parts wanted{authority(), this->path(), extras()};
    Authority& a = wanted.authority;
    if (scheme)
        a.scheme = scheme->str();
    if (host) {
        const std::string& h = host->str();
        // A bare IPv6 literal would read as a host and a port.
        const bool bareIPv6 = h.find(':') != std::string::npos && !h.starts_with('[');
        a.host = bareIPv6 ? bracketed(h) : h;
    }
    if (port != 0) {
        a.port = std::to_string(port);
        a.portNumber = port;
        // compose() writes a port only after a host, so without this the port would be lost and
        // the comparison below would fail.
        if (!a.host)
            a.host = "";
    }
    if (path)
        wanted.path = path->str();

    const std::string composed = compose(a, wanted.path, {}, wanted.extras);
    Parts got = parse(composed);
    // Text that parses but splits otherwise (a host glued to a rootless path, a
    // "/" in the host) would silently name another resource.
    if (got != wanted)
        throwParam("replacing components of URL \"%s\" gives \"%s\", which reads back as other components "
                   "(a path after a host must begin with \"/\")",
                   shownText(), withoutPassword(composed));
    // Authority and extras are moved out of `got`, but its path is left alone, since withPath()
    // still copies from it.
    return withPath(SharedRef(new Shared(new Components(std::move(got.authority), std::move(got.extras)), {})),
                    {got.path});
}

// Works on the whole URL, password included. A null set counts as empty, and a byte in both sets
// is left unescaped.
CStringRef CURL::getEscapedString(const CStringRef& leaveUnescaped, const CStringRef& toEscape,
                                  uint32_t encoding) const
{
    if (encoding != nimcore::kStringEncodingUTF8)
        throwParam("unsupported encoding 0x%08x for URL escapes; expected UTF-8 (0x%08x)", encoding,
                   nimcore::kStringEncodingUTF8);
    const std::string_view leave = leaveUnescaped ? leaveUnescaped->view() : std::string_view();
    const std::string_view extra = toEscape ? toEscape->view() : std::string_view();
    return CStringRef(new CString(nimcore::url::escapeText(fullText(), leave, extra)));
}

}  // namespace nimcore
