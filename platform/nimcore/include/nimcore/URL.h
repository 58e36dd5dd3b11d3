#pragma once
// URLs: an RFC 3986 URI reference, parsed once and kept as its components, so
// that making a child URL for every entry of a directory walk costs no parse.
// A URL never changes once made; every operation is const and thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nimcore/SharedObject.h"
#include "nimcore/String.h"

class CURL;
using CURLRef = nimcore::CSharedObjectRef<CURL>;

class CURL : public nimcore::CSharedObject {
public:
    // Parses `text`; a null text is a CNullPointerException, a text that is no
    // URI reference (or whose port exceeds 65535) a CParamException with the offset.
    explicit CURL(const nimcore::CStringRef& text);
    explicit CURL(const char* text);

    // A "file://" URL for a POSIX path, made absolute against the current
    // directory. Every byte round-trips: what a path segment may not hold is
    // percent-encoded. `isDirectory` adds a trailing "/" if missing.
    CURL(const nimcore::CStringRef& path, bool isDirectory);
    CURL(const char* path, bool isDirectory);

    // The host as written (an IPv6 literal keeps its brackets); null when the
    // URL has no host or an empty one.
    nimcore::CStringRef getHostName() const;
    // -1 when the URL has no port or an empty one.
    int getPortNumber() const;
    // false: the URL's text as written (escaped). true: that text with every
    // percent escape decoded, for people to read; it need not be a URL.
    nimcore::CStringRef getString(bool decoded) const;
    // Style 0 (POSIX): the decoded path bytes, without the trailing "/" of a
    // directory (except for "/" itself). Null for a URL that names no local
    // file: another scheme, a host other than "localhost", a relative path.
    nimcore::CStringRef getFileSystemPath(int style) const;

    // This URL with `name` appended as one percent-encoded path segment (a
    // trailing "/" too when `isDirectory`). The name may hold any bytes but "/" and NUL.
    CURLRef copyAndAppendString(const nimcore::CStringRef& name, bool isDirectory) const;
    // This URL with the given components replaced; null texts and port 0 keep
    // the component. `host` is as written in a URL ("[fe80::1]"; a bare IPv6
    // literal gets its brackets); `path` is escaped URL text.
    CURLRef copyAndReplaceComponents(const nimcore::CStringRef& scheme, const nimcore::CStringRef& host, int port,
                                     const nimcore::CStringRef& path) const;
    // The URL's text with every byte that a URL may not hold (controls, space,
    // non-ASCII, "<>\^`{|}) and every byte of `toEscape` percent-escaped as
    // UTF-8, except the bytes of `leaveUnescaped`; "%XX" escapes stay. Null
    // texts count as empty; `encoding` must be nimcore::kStringEncodingUTF8.
    nimcore::CStringRef getEscapedString(const nimcore::CStringRef& leaveUnescaped,
                                         const nimcore::CStringRef& toEscape, uint32_t encoding) const;

private:
    // An absent optional is an absent component; `host` present means an authority.
    struct Components {
        std::optional<std::string> scheme;
        std::optional<std::string> userInfo;
        std::optional<std::string> host;
        std::optional<std::string> port;
        std::string path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
        int portNumber = -1;

        bool operator==(const Components&) const = default;
    };

    explicit CURL(Components components) noexcept : _c(std::move(components)) {}
    // The parent's components with another path: the cheap road of a child URL.
    CURL(const Components& parent, std::string path);

    static Components parse(std::string_view text);
    static Components fileComponents(std::string_view path, bool isDirectory);
    static std::string compose(const Components& c);

    Components _c;
};
