#pragma once
// URLs: an RFC 3986 URI reference, parsed once and kept as its components, so
// that making a child URL for every entry of a directory walk costs no parse.
// A URL never changes once made; every operation is const and thread-safe.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/SharedObject.h"
#include "drelm/nimcore/String.h"

namespace nimcore {

class CURL;
using CURLRef = CSharedObjectRef<CURL>;

class DRELM_EXPORT CURL : public CSharedObject {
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

    // "scheme://host:port" made from its components, without composing text
    // and parsing it again: what a socket address becomes. `host` is a
    // registered name or an IPv4 address (letters, digits and "-._~" only), or
    // an IPv6 address in square brackets. Any other host, a scheme that is no
    // URL scheme, or a port outside 0 to 65535 is a CParamException.
    static CURLRef fromHostAndPort(std::string_view scheme, std::string_view host, int port);

    // A copy shares the components and the path's head, and holds its own tail. Declared so that a
    // move copies as well: a moved-from URL would have lost its components.
    CURL(const CURL& other);
    CURL& operator=(const CURL& other);
    ~CURL() override;

    // A URL whose path shares its block is bigger than sizeof(CURL), which a
    // sized delete would be told: every URL is freed unsized, by its own pair.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    // The host as written (an IPv6 literal keeps its brackets); null when the
    // URL has no host or an empty one.
    nimcore::CStringRef getHostName() const;
    // The same without a string object: empty when the URL has no host or an empty one.
    std::string_view getHostView() const noexcept;
    // -1 when the URL has no port or an empty one.
    int getPortNumber() const;
    // false: the URL's text as written (escaped). true: that text with every
    // percent escape decoded, for people to read; it need not be a URL.
    nimcore::CStringRef getString(bool decoded) const;
    // getString(false) with the password of the user info shown as "***"
    // ("tcp://user:***@host"): the text for messages and logs. Every exception
    // message of this class shows a URL so.
    nimcore::CStringRef getStringWithoutPassword() const;
    // Style 0 (POSIX): the decoded path bytes, without the trailing "/" of a
    // directory (except for "/" itself). Null for a URL that names no local
    // file: another scheme, a host other than "localhost", a relative path.
    nimcore::CStringRef getFileSystemPath(int style) const;

    // A copy whose count is apart from this URL's, as a string's detached copy:
    // the URLs made from it share a counter of its own and hold only what
    // they add to its path, so threads making URLs from copies of their own
    // never meet on one counter, and the entries of a walked directory each
    // hold only their name.
    CURLRef copyDetached() const;

    // This URL with `name` appended as one percent-encoded path segment (a
    // trailing "/" too when `isDirectory`). The name may hold any bytes but "/" and NUL.
    CURLRef copyAndAppendString(const nimcore::CStringRef& name, bool isDirectory) const;
    // The same for a name that is not a string object (a directory entry's), saving its copy.
    CURLRef copyAndAppendString(std::string_view name, bool isDirectory) const;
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
    // Scheme and authority. An absent optional is an absent component; `host`
    // present means an authority.
    struct Authority {
        std::optional<std::string> scheme;
        std::optional<std::string> userInfo;
        std::optional<std::string> host;
        std::optional<std::string> port;
        int portNumber = -1;

        bool operator==(const Authority&) const = default;
    };
    struct Extras {
        std::optional<std::string> query;
        std::optional<std::string> fragment;

        bool operator==(const Extras&) const = default;
    };
    // Every component by value: what parsing yields and composing reads.
    struct Parts {
        Authority authority;
        std::string path;
        Extras extras;

        bool operator==(const Parts&) const = default;
    };
    // Immutable and shared by a URL and every URL made from it.
    struct Components : CSharedObject {
        Components(Authority a, Extras e) noexcept : authority(std::move(a)), extras(std::move(e)) {}
        Authority authority;
        Extras extras;
    };
    // Immutable: the components and the head of the path of every URL that
    // holds it, so that the entries of a directory each hold only their name.
    struct Shared : CSharedObject {
        Shared(CSharedObjectRef<const Components> c, std::string head) noexcept
            : components(std::move(c)), pathHead(std::move(head))
        {
        }
        CSharedObjectRef<const Components> components;  // never null
        std::string pathHead;
    };
    using SharedRef = CSharedObjectRef<const Shared>;

    explicit CURL(Parts parts);
    // For withPath() alone: the path's bytes must lie in this object's own block.
    CURL(SharedRef shared, std::string_view pathInBlock) noexcept;
    // The cheap road of a made URL: one allocation holding the object and then
    // its path, the concatenation of `pieces`.
    static CURLRef withPath(SharedRef shared, std::initializer_list<std::string_view> pieces);

    static Parts parse(std::string_view text);
    static Parts fileParts(std::string_view path, bool isDirectory);
    static std::string compose(const Authority& authority, std::string_view pathHead, std::string_view pathTail,
                               const Extras& extras);
    std::string fullText() const;
    std::string shownText() const;
    const Authority& authority() const noexcept { return _shared->components->authority; }
    const Extras& extras() const noexcept { return _shared->components->extras; }
    // The path is the shared head followed by this URL's own tail.
    std::string_view pathTail() const noexcept { return {_pathData, _pathSize}; }
    std::string path() const;
    // Points this URL at its own copy of `tail`.
    void ownCopyOf(std::string_view tail);

    // A walk keeps one URL per entry: every byte of the object counts, so the
    // path's tail is a pointer, a size and whether this URL must free it.
    SharedRef _shared;                 // never null
    const char* _pathData = nullptr;   // past the object in its block, or an array of its own
    std::size_t _pathSize : 63 = 0;
    std::size_t _ownsPath : 1 = 0;
};

}  // namespace nimcore

// The library's own namespace sees the URL class by its short name, as it did
// when the class was global (a global CURL collides with libcurl's typedef).
namespace drelm {
using nimcore::CURL;
using nimcore::CURLRef;
}  // namespace drelm
