#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drelm/nimcore/URL.h"

using namespace nimcore;

namespace {

CStringRef bytes(const std::string& s)
{
    return CStringRef(new CString(s));
}

std::string text(const CURLRef& url)
{
    return url->getString(false)->str();
}

std::string text(const CURL& url)
{
    return url.getString(false)->str();
}

// Runs `f`, expecting an exception of type E whose message contains `part`.
template <class E>
void expectThrows(const std::function<void()>& f, const std::string& part)
{
    try {
        f();
        ADD_FAILURE() << "no exception; expected one with \"" << part << "\"";
    } catch (const E& e) {
        EXPECT_NE(std::string(e.getMessage()).find(part), std::string::npos)
            << "message \"" << e.getMessage() << "\" lacks \"" << part << "\"";
    }
}

// Names that a file system allows and a URL must encode.
const std::vector<std::string> kAwkwardNames = {
    "plain.txt",        "with space",  "100%",        "#hash",      "what?",    "\xff\xfe",
    "ctl\x01\x1f\x7f",  "caf\xc3\xa9", "a;b=c@d:e&f", "<>\"\\^`{|}", "[v6]",     "%41%2F",
    "~tilde-_.!$'()*+,", "..",          "-",
};

}  // namespace

struct ComponentCase {
    const char* text;
    const char* host;  // null: none
    int port;
};

TEST(URLComponents, HostAndPortAsWrittenAndTextKept)
{
    const ComponentCase cases[] = {
        {"tcp://10.0.0.7:8000", "10.0.0.7", 8000},
        {"tcp://[fe80::1]:22", "[fe80::1]", 22},
        {"tcp://[::1]", "[::1]", -1},
        {"http://[v1.fe]/", "[v1.fe]", -1},
        {"http://user:pw@Host.Example:443/a/b?q=1&r#frag", "Host.Example", 443},
        {"http://h:/x", "h", -1},
        {"http://h:0", "h", 0},
        {"HTTP://%41@h/%7e?%20#%25", "h", -1},
        {"http://h//a/./../b/", "h", -1},
        {"//h:65535", "h", 65535},
        {"file:///tmp/x", nullptr, -1},
        {"file://localhost/tmp/x", "localhost", -1},
        {"mailto:a@b.c", nullptr, -1},
        {"relative/path?x", nullptr, -1},
        {"x:/", nullptr, -1},
        {"?q#f", nullptr, -1},
        {"", nullptr, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CURL url(c.text);
        const CStringRef host = url.getHostName();
        if (c.host)
            EXPECT_TRUE(host && host->str() == c.host) << (host ? host->str() : "(null)");
        else
            EXPECT_TRUE(host.isNull()) << host->str();
        EXPECT_EQ(url.getPortNumber(), c.port);
        EXPECT_EQ(text(url), c.text);
        EXPECT_EQ(text(CURL(bytes(c.text))), c.text);
    }
}

TEST(URLComponents, DecodedStringForPeople)
{
    EXPECT_EQ(CURL("file:///a%20b/%25%C3%A9?x=%3C").getString(true)->str(), "file:///a b/%\xc3\xa9?x=<");
}

TEST(URLFilePath, AbsolutePathsRoundTripEveryByte)
{
    for (const auto& name : kAwkwardNames) {
        const std::string path = "/tmp/" + name;
        SCOPED_TRACE(path);
        for (bool isDirectory : {false, true}) {
            const CURL url(bytes(path), isDirectory);
            const std::string t = text(url);
            EXPECT_EQ(t.back() == '/', isDirectory);
            EXPECT_EQ(url.getFileSystemPath(0)->str(), path);
            // The text is a real URL: parsed anew it names the same file.
            EXPECT_EQ(CURL(bytes(t)).getFileSystemPath(0)->str(), path);
        }
    }
}

TEST(URLFilePath, EncodingAndEdgePaths)
{
    struct Case {
        const char* path;
        bool isDirectory;
        const char* url;
        const char* back;
    } cases[] = {
        {"/tmp/a b#?%", false, "file:///tmp/a%20b%23%3F%25", "/tmp/a b#?%"},
        {"/tmp/\xff\xfe", false, "file:///tmp/%FF%FE", "/tmp/\xff\xfe"},
        {"/tmp/d", true, "file:///tmp/d/", "/tmp/d"},
        {"/tmp/d/", true, "file:///tmp/d/", "/tmp/d"},
        {"/tmp/d/", false, "file:///tmp/d/", "/tmp/d"},
        {"/", true, "file:///", "/"},
        {"/a//b", false, "file:///a//b", "/a//b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CURL url(c.path, c.isDirectory);
        EXPECT_EQ(text(url), c.url);
        EXPECT_EQ(url.getFileSystemPath(0)->str(), c.back);
        EXPECT_TRUE(url.getHostName().isNull());
    }
}

TEST(URLFilePath, RelativePathIsMadeAbsoluteAgainstCurrentDirectory)
{
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    ASSERT_TRUE(cwd);
    const std::string base = std::string(cwd.get()) == "/" ? "" : cwd.get();
    EXPECT_EQ(CURL("sub dir/f", false).getFileSystemPath(0)->str(), base + "/sub dir/f");
    EXPECT_EQ(CURL(bytes("d"), true).getFileSystemPath(0)->str(), base + "/d");
}

TEST(URLFilePath, WhatNamesNoLocalFile)
{
    struct Case {
        const char* url;
        const char* path;  // null: no file system path
    } cases[] = {
        {"file://localhost/x%20y", "/x y"},
        {"FILE:///x", "/x"},
        {"file:/x", "/x"},
        {"file:///", "/"},
        {"file:///tmp/d/?q#f", "/tmp/d"},
        {"file://otherhost/x", nullptr},
        {"file:x", nullptr},
        {"http://h/x", nullptr},
        {"/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const CStringRef path = CURL(c.url).getFileSystemPath(0);
        if (c.path)
            EXPECT_TRUE(path && path->str() == c.path) << (path ? path->str() : "(null)");
        else
            EXPECT_TRUE(path.isNull()) << path->str();
    }
}

TEST(URLFilePath, EscapedSlashOrNulIsRefused)
{
    // Decoded, they would name another file than the URL's segments say.
    for (const char* url : {"file:///etc%2Fpasswd", "file:///a%2f..%2f", "file:///a%00b"})
        expectThrows<CParamException>([&] { CURL(url).getFileSystemPath(0); }, "escaped \"/\" or NUL");
}

class URLAppend : public ::testing::Test {
protected:
    const CURLRef dir = CURLRef(new CURL("/tmp/walk", true));
};

TEST_F(URLAppend, EveryNameBecomesOneSegmentAndRoundTrips)
{
    for (const auto& name : kAwkwardNames) {
        SCOPED_TRACE(name);
        for (bool isDirectory : {false, true}) {
            const CURLRef child = dir->copyAndAppendString(bytes(name), isDirectory);
            const std::string t = text(child);
            EXPECT_EQ(t.rfind("file:///tmp/walk/", 0), 0u) << t;
            // One segment: no "/" between the parent's and the (directory's) end.
            EXPECT_EQ(t.find('/', 17), isDirectory ? t.size() - 1 : std::string::npos) << t;
            EXPECT_EQ(child->getFileSystemPath(0)->str(), "/tmp/walk/" + name);
            EXPECT_EQ(CURL(bytes(t)).getFileSystemPath(0)->str(), "/tmp/walk/" + name);
        }
    }
    EXPECT_EQ(text(dir), "file:///tmp/walk/");
}

TEST_F(URLAppend, ChildOfChild)
{
    const CURLRef grandchild = dir->copyAndAppendString(CSTR("a b"), true)->copyAndAppendString(CSTR("c#"), false);
    EXPECT_EQ(text(grandchild), "file:///tmp/walk/a%20b/c%23");
    EXPECT_EQ(grandchild->getFileSystemPath(0)->str(), "/tmp/walk/a b/c#");
}

// A child's path lives in the child's own block: a copy must not point into it,
// and assigning a longer path to a child must not write past it.
TEST_F(URLAppend, CopiesAndAssignmentsOwnTheirPaths)
{
    const std::string longer = "http://u@h:8/" + std::string(200, 'p') + "?q#f";
    CURLRef child = dir->copyAndAppendString(CSTR("a b"), true);
    const CURL copy(*child);
    CURL assigned(longer.c_str());
    assigned = *child;
    const CURLRef target = dir->copyAndAppendString(CSTR("x"), false);
    *target = CURL(longer.c_str());
    const CURL& same = *target;
    *target = same;
    child = nullptr;
    EXPECT_EQ(text(copy), "file:///tmp/walk/a%20b/");
    EXPECT_EQ(copy.getFileSystemPath(0)->str(), "/tmp/walk/a b");
    EXPECT_EQ(text(assigned), "file:///tmp/walk/a%20b/");
    EXPECT_EQ(text(target), longer);
    EXPECT_EQ(target->getPortNumber(), 8);
    EXPECT_EQ(text(target->copyAndAppendString(CSTR("c"), false)), "http://u@h:8/" + std::string(200, 'p') + "/c?q#f");
    EXPECT_EQ(text(CURL(*dir)), "file:///tmp/walk/");
    // A detached copy keeps every component once its source is gone.
    CURLRef source(new CURL(longer.c_str()));
    const CURLRef detached = source->copyDetached();
    source = nullptr;
    EXPECT_EQ(text(detached), longer);
    EXPECT_EQ(text(detached->copyAndAppendString(CSTR("c"), true)), "http://u@h:8/" + std::string(200, 'p') + "/c/?q#f");
}

// URLs made from a detached copy hold only what they add to its path: every
// text of theirs must be that of the same URLs made from the source.
TEST(URLDetached, MadeURLsReadAsThoseMadeFromTheSource)
{
    for (const char* base : {"file:///tmp/walk/", "http://u:pw@h:8/d?q#f", "http://h", "rel"}) {
        SCOPED_TRACE(base);
        const CURLRef source(new CURL(base));
        const CURLRef detached = source->copyDetached();
        const auto made = [](const CURLRef& from) {
            const CURLRef dir = from->copyAndAppendString(CSTR("a b"), true);
            return std::vector<CURLRef>{from, dir, dir->copyAndAppendString(CSTR("c#"), false),
                                        dir->copyDetached()->copyAndAppendString(CSTR("e"), false)};
        };
        const std::vector<CURLRef> expected = made(source), got = made(detached);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(text(expected[i]));
            const CURL& url = *got[i];
            EXPECT_EQ(text(url), text(expected[i]));
            EXPECT_EQ(url.getString(true)->str(), expected[i]->getString(true)->str());
            EXPECT_EQ(url.getStringWithoutPassword()->str(), expected[i]->getStringWithoutPassword()->str());
            const CStringRef path = url.getFileSystemPath(0), expectedPath = expected[i]->getFileSystemPath(0);
            EXPECT_EQ(path ? path->str() : "(null)", expectedPath ? expectedPath->str() : "(null)");
            EXPECT_EQ(url.getEscapedString(CSTR(""), CSTR("/"), kStringEncodingUTF8)->str(),
                      expected[i]->getEscapedString(CSTR(""), CSTR("/"), kStringEncodingUTF8)->str());
            EXPECT_EQ(text(CURL(url)), text(expected[i]));
            CURL assigned("x");
            assigned = url;
            EXPECT_EQ(text(assigned), text(expected[i]));
            EXPECT_EQ(text(url.copyAndReplaceComponents(CSTR("https"), {}, 0, {})),
                      text(expected[i]->copyAndReplaceComponents(CSTR("https"), {}, 0, {})));
        }
    }
}

TEST_F(URLAppend, SlashInsertedAndOtherComponentsKept)
{
    struct Case {
        const char* base;
        const char* name;
        bool isDirectory;
        const char* expected;
    } cases[] = {
        {"file:///tmp/walk", "x", false, "file:///tmp/walk/x"},
        {"http://h", "a b", true, "http://h/a%20b/"},
        {"http://u@[::1]:8080/d/?q=1#f", "x", false, "http://u@[::1]:8080/d/x?q=1#f"},
        {"rel", "x", false, "rel/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(text(CURL(c.base).copyAndAppendString(CSTR(c.name), c.isDirectory)), c.expected);
    }
}

TEST_F(URLAppend, BadNames)
{
    expectThrows<CParamException>([&] { dir->copyAndAppendString(CSTR("a/b"), false); }, "\"/\" at offset 1");
    expectThrows<CParamException>([&] { dir->copyAndAppendString(bytes(std::string("a\0b", 3)), false); },
                                  "a NUL byte at offset 1");
    expectThrows<CParamException>([&] { dir->copyAndAppendString(CSTR(""), false); }, "empty name");
    expectThrows<CNullPointerException>([&] { dir->copyAndAppendString(CStringRef(), false); },
                                        "Error: name is null!");
}

TEST(URLReplace, HostOnly)
{
    struct Case {
        const char* base;
        const char* host;
        const char* expected;
        const char* expectedHost;
    } cases[] = {
        {"tcp://192.168.1.20:8000/x?y#z", "10.0.0.2", "tcp://10.0.0.2:8000/x?y#z", "10.0.0.2"},
        {"tcp://192.168.1.20:8000", "[fe80::1]", "tcp://[fe80::1]:8000", "[fe80::1]"},
        {"tcp://[::1]:22", "10.0.0.2", "tcp://10.0.0.2:22", "10.0.0.2"},
        {"tcp://u@h:22/p", "fe80::1", "tcp://u@[fe80::1]:22/p", "[fe80::1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const CURL base(c.base);
        const CURLRef url = base.copyAndReplaceComponents(CStringRef(), CSTR(c.host), 0, CStringRef());
        EXPECT_EQ(text(url), c.expected);
        EXPECT_EQ(url->getHostName()->str(), c.expectedHost);
        EXPECT_EQ(url->getPortNumber(), base.getPortNumber());
        EXPECT_EQ(text(base), c.base);
    }
}

TEST(URLReplace, OtherComponents)
{
    const CURL base("tcp://h:22/p?q");
    EXPECT_EQ(text(base.copyAndReplaceComponents(CSTR("ssh"), CStringRef(), 0, CStringRef())), "ssh://h:22/p?q");
    EXPECT_EQ(text(base.copyAndReplaceComponents(CStringRef(), CStringRef(), 8000, CStringRef())), "tcp://h:8000/p?q");
    EXPECT_EQ(text(base.copyAndReplaceComponents(CStringRef(), CStringRef(), 0, CSTR("/a%20b"))), "tcp://h:22/a%20b?q");
    EXPECT_EQ(text(CURL("/x").copyAndReplaceComponents(CSTR("file"), CSTR(""), 0, CStringRef())), "file:///x");
}

TEST(URLReplace, ResultsThatWouldNameSomethingElseAreRefused)
{
    struct Case {
        const char* base;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* part;
    } cases[] = {
        {"mailto:x", nullptr, "h", 0, nullptr, "reads back as other components"},
        {"tcp://h/p", nullptr, nullptr, 0, "rel", "reads back as other components"},
        {"tcp://h:22/p", nullptr, nullptr, 0, "rel", "\"tcp://h:22rel\" is malformed"},
        {"tcp://h:22/p", nullptr, "a/b", 0, nullptr, "reads back as other components"},
        {"tcp://h:22/p", nullptr, "a@b", 0, nullptr, "reads back as other components"},
        {"tcp://h:22/p", "1x", nullptr, 0, nullptr, "is malformed at offset 2"},
        {"tcp://h:22/p", nullptr, "a b", 0, nullptr, "is malformed at offset 7"},
        {"tcp://h:22/p", nullptr, nullptr, 65536, nullptr, "port 65536 is out of range"},
        {"tcp://h:22/p", nullptr, nullptr, -1, nullptr, "port -1 is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        expectThrows<CParamException>(
            [&] { CURL(c.base).copyAndReplaceComponents(CSTR(c.scheme), CSTR(c.host), c.port, CSTR(c.path)); },
            c.part);
    }
}

TEST(URLEscaped, ExtraCharactersEscapedLeftOnesKept)
{
    struct Case {
        const char* url;
        const char* leave;  // null counts as empty
        const char* escape;
        const char* expected;
    } cases[] = {
        {"http://[fe80::1]:8080/p&q?a=1&b=2#x", "[]", "&<>\"", "http://[fe80::1]:8080/p%26q?a=1%26b=2#x"},
        {"http://[fe80::1]/", "", "[]", "http://%5Bfe80::1%5D/"},
        {"http://[fe80::1]/", "[]", "[]", "http://[fe80::1]/"},
        {"http://h/%3c%26?%22", "[]", "%&<>\"", "http://h/%3c%26?%22"},
        {"http://h/a=b", nullptr, nullptr, "http://h/a=b"},
        {"http://h/a=b", nullptr, "=", "http://h/a%3Db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(CURL(c.url).getEscapedString(CSTR(c.leave), CSTR(c.escape), kStringEncodingUTF8)->str(),
                  c.expected);
    }
}

TEST(URLEscaped, FilePathWithMarkupCharacters)
{
    const CURL url("/tmp/a&b<c>\"d e", false);
    EXPECT_EQ(url.getEscapedString(CSTR("[]"), CSTR("&<>\""), 0x08000100)->str(),
              "file:///tmp/a%26b%3Cc%3E%22d%20e");
}

TEST(URLErrors, NullArguments)
{
    expectThrows<CNullPointerException>([] { CURL{CStringRef()}; }, "Error: text is null!");
    expectThrows<CNullPointerException>([] { CURL{static_cast<const char*>(nullptr)}; }, "Error: text is null!");
    expectThrows<CNullPointerException>([] { CURL{CStringRef(), true}; }, "Error: path is null!");
    expectThrows<CNullPointerException>([] { CURL{static_cast<const char*>(nullptr), false}; },
                                        "Error: path is null!");
}

TEST(URLErrors, MalformedText)
{
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"ht tp://x", "URL text \"ht tp://x\" is malformed at offset 2: unexpected byte 0x20"},
        {"http://h/%zz", "is malformed at offset 10: unexpected \"z\""},
        {"http://[::1", "is malformed at offset 11: unexpected end of text"},
        {"a\x01", "is malformed at offset 1: unexpected byte 0x01"},
        {std::string("a\0b", 3), "is malformed at offset 1: unexpected byte 0x00"},
        {"http://[fe80::1%25en0]/", "is malformed at offset"},
        {"http://h:65536/", "has the port 65536; expected 0 to 65535"},
        {"http://h:99999999999999999999/", "has the port 99999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectThrows<CParamException>([&] { CURL{bytes(c.text)}; }, c.message);
    }
}

TEST(URLErrors, BadPathsStylesAndEncodings)
{
    expectThrows<CParamException>([] { CURL{"", false}; }, "file system path is empty");
    expectThrows<CParamException>([] { CURL{bytes(std::string("/a\0b", 4)), false}; }, "holds a NUL byte");
    const CURL url("/tmp/x", false);
    expectThrows<CParamException>([&] { url.getFileSystemPath(1); }, "unsupported file system path style 1");
    expectThrows<CParamException>([&] { url.getEscapedString(CSTR("[]"), CSTR("&"), kStringEncodingASCII); },
                                  "unsupported encoding 0x00000600");
}

namespace {

// The message of what `f` throws, or "no exception".
std::string messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CException& e) {
        return e.getMessage();
    }
    return "no exception";
}

}  // namespace

TEST(URLPasswords, TheTextForMessagesHidesThePasswordOnly)
{
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"tcp://user:secret@host:22/p?q#f", "tcp://user:***@host:22/p?q#f"},
        {"tcp://user:s%40cr%3At:x@[::1]/", "tcp://user:***@[::1]/"},
        {"ssh://:secret@host", "ssh://:***@host"},
        // Nothing to hide: unchanged.
        {"tcp://user@host:22/p", "tcp://user@host:22/p"},
        {"tcp://user:@host", "tcp://user:@host"},
        {"tcp://host:22/a:b@c", "tcp://host:22/a:b@c"},
        {"mailto:user:secret@host", "mailto:user:secret@host"},
        {"file:///tmp/a:b@c", "file:///tmp/a:b@c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CURL url(c.text);
        EXPECT_EQ(url.getStringWithoutPassword()->str(), c.shown);
        EXPECT_EQ(text(url), c.text) << "the URL itself keeps its password";
    }
}

TEST(URLPasswords, NoMessageShowsAPassword)
{
    const CURL withPassword("tcp://user:Pw-9z@host/dir/");
    const CURL fileWithPassword("file://user:Pw-9z@localhost/a%2Fb");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        // The offset counts in the text as shown: 21 is the first "z" there.
        {"malformed", [] { CURL{"tcp://user:Pw-9z@host/%zz"}; },
         "URL text \"tcp://user:***@host/%zz\" is malformed at offset 21: unexpected \"z\""},
        // A password that holds what a URL may not: all of it up to the last "@" is hidden,
        // and the offset of the bad byte in it is that of the "***".
        {"malformed password", [] { CURL{"tcp://user:Pw 9/z#?@host/x"}; },
         "URL text \"tcp://user:***@host/x\" is malformed at offset 11: unexpected character in the password"},
        {"port", [] { CURL{"tcp://user:Pw-9z@host:70000/"}; },
         "URL text \"tcp://user:***@host:70000/\" has the port 70000; expected 0 to 65535"},
        {"empty name", [&] { withPassword.copyAndAppendString(CSTR(""), false); },
         "can't append an empty name to URL \"tcp://user:***@host/dir/\""},
        {"escaped slash", [&] { fileWithPassword.getFileSystemPath(0); },
         "the path of file URL \"file://user:***@localhost/a%2Fb\" holds an escaped \"/\" or NUL byte, which no "
         "file name can hold"},
        {"replaced", [&] { withPassword.copyAndReplaceComponents({}, {}, 0, CSTR("rel")); },
         "replacing components of URL \"tcp://user:***@host/dir/\" gives \"tcp://user:***@hostrel\", which reads "
         "back as other components (a path after a host must begin with \"/\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(messageOf(c.call), c.message);
    }
}

TEST(URLFromHostAndPort, EqualsTheParsedURLOfTheSameText)
{
    struct Case {
        const char* scheme;
        const char* host;
        int port;
        const char* text;
    } cases[] = {
        {"tcp", "10.0.0.7", 8000, "tcp://10.0.0.7:8000"},
        {"tcp", "[fe80::1:2:3]", 22, "tcp://[fe80::1:2:3]:22"},
        {"tcp", "[::ffff:10.0.0.1]", 0, "tcp://[::ffff:10.0.0.1]:0"},
        {"svn+ssh", "build-host.example_~", 65535, "svn+ssh://build-host.example_~:65535"},
        {"tcp", "", 80, "tcp://:80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CURLRef made = CURL::fromHostAndPort(c.scheme, c.host, c.port);
        const CURL parsed(c.text);
        EXPECT_EQ(text(made), c.text);
        EXPECT_EQ(made->getPortNumber(), parsed.getPortNumber());
        const auto hostOf = [](const CURL& url) { return url.getHostName() ? url.getHostName()->str() : "(none)"; };
        EXPECT_EQ(hostOf(*made), hostOf(parsed));
        // Made URLs work like parsed ones, down to a child of theirs.
        EXPECT_EQ(text(made->copyAndAppendString(CSTR("a b"), false)),
                  text(parsed.copyAndAppendString(CSTR("a b"), false)));
        EXPECT_EQ(text(made->copyAndReplaceComponents({}, CSTR("[::1]"), 0, {})),
                  text(parsed.copyAndReplaceComponents({}, CSTR("[::1]"), 0, {})));
    }
}

TEST(URLFromHostAndPort, RefusesWhatNoURLCanHold)
{
    struct Case {
        const char* scheme;
        const char* host;
        int port;
        const char* message;
    } cases[] = {
        {"", "h", 1, "\"\" is no URL scheme; expected a letter, then letters, digits, \"+\", \"-\" or \".\""},
        {"1tcp", "h", 1, "\"1tcp\" is no URL scheme"},
        {"tc p", "h", 1, "\"tc p\" is no URL scheme"},
        {"tcp", "a/b", 1, "host \"a/b\" is unusable in a URL; expected a name, an IPv4 address or a bracketed IPv6 "
                          "address"},
        {"tcp", "user@h", 1, "host \"user@h\" is unusable"},
        {"tcp", "::1", 1, "host \"::1\" is unusable"},
        {"tcp", "[:::]", 1, "host \"[:::]\" is unusable"},
        {"tcp", "[::1", 1, "host \"[::1\" is unusable"},
        {"tcp", "[fe80::1%eth0]", 1, "host \"[fe80::1%eth0]\" is unusable"},
        {"tcp", "h", 65536, "port 65536 is out of range; expected 0 to 65535"},
        {"tcp", "h", -1, "port -1 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expectThrows<CParamException>([&] { CURL::fromHostAndPort(c.scheme, c.host, c.port); }, c.message);
    }
}
