// drelm-probe xml: read or set a value or an attribute of the first element an
// XPath selects in a file. A change is written back atomically (a temporary
// file beside it, then a rename), or printed with --print.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Commands.h"
#include "drelm/CXMLUtils.h"

using drelm::CXMLUtils;
using nimcore::CSTR;
using nimcore::CStringRef;
using nimcore::CXMLServiceRef;

namespace {

// Reads the bytes as they are: binary mode converts nothing, and the stream buffer iterator does
// not skip white space as >> would.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        nimcore::throwParam("couldn't read %s: %s", path.c_str(), std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    // Empty when there is nothing to remove.
    std::string path;
    int fd = -1;
    // Runs on every way out of writeFileAtomically, a throw included, so a failed write leaves no
    // stray file behind. After a successful rename the path is empty and only the descriptor is
    // closed.
    ~TemporaryFile()
    {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Replaces the file in one step: a reader sees the old text or the new, never a part. Every step
// that can fail comes before the rename or is the rename itself, so a throw leaves the old file in
// place.
void writeFileAtomically(const std::string& path, std::string_view text)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        nimcore::throwParam("couldn't stat %s: %s", path.c_str(), std::strerror(errno));
    // The rename would replace a file that the user may not write to.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        nimcore::throwParam("won't replace %s: %s", path.c_str(), std::strerror(errno));
    // The name is built from the target's own path because rename() cannot cross file systems.
    // mkostemp writes the chosen letters over the X's in this string, so path then holds the real
    // name.
    TemporaryFile temporary{path + ".XXXXXX"};
    temporary.fd = mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        // No file was created, so the destructor must not try to remove one.
        temporary.path.clear();
        nimcore::throwParam("couldn't create a temporary file beside %s: %s", path.c_str(), std::strerror(errno));
    }
    // write() may take fewer bytes than asked: if it takes 4096 of 10000, done becomes 4096 and
    // the next call offers the other 5904. A call interrupted by a signal is repeated from the
    // same place.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(temporary.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            nimcore::throwParam("couldn't write %s: %s", temporary.path.c_str(), std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    // The new file takes the old one's owner and mode; where the owner can't be
    // kept (another user's file that we may write), it is not replaced.
    if (fchown(temporary.fd, st.st_uid, st.st_gid) != 0)
        nimcore::throwParam("couldn't keep the owner of %s: %s", path.c_str(), std::strerror(errno));
    // The mode is set after the owner because a change of owner can clear the set-user-ID and
    // set-group-ID bits. The mask drops the file type from st_mode. fsync comes before the rename,
    // so that the name does not come to stand for data not yet on disk.
    if (fchmod(temporary.fd, st.st_mode & 07777) != 0 || fsync(temporary.fd) != 0)
        nimcore::throwParam("couldn't finish %s: %s", temporary.path.c_str(), std::strerror(errno));
    if (rename(temporary.path.c_str(), path.c_str()) != 0)
        nimcore::throwParam("couldn't replace %s: %s", path.c_str(), std::strerror(errno));
    // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
    // whatever may have that name by then.
    temporary.path.clear();
}

void print(const CStringRef& text)
{
    std::fwrite(text->getCharPtr(), 1, text->getLength(), stdout);
}

// Shared by all four subcommands: action holds the name of the one chosen, and fields that it does
// not take stay empty.
struct Request {
    std::string action, file, xpath, name, value;
    bool printOnly = false;
};

int xml(const Request& request)
{
    const CXMLServiceRef root(new nimcore::CXMLService(CSTR(readFile(request.file).c_str())));
    const CXMLServiceRef node = root->selectNode(CSTR(request.xpath.c_str()));
    if (!node) {
        std::fprintf(stderr, "drelm-probe xml: %s selects no element in %s\n", request.xpath.c_str(),
                     request.file.c_str());
        return 1;
    }
    // Covers get-value and get-attribute, which return inside this block; what goes on below is a
    // setter.
    if (request.action.starts_with("get")) {
        const CStringRef value = request.action == "get-value" ? CXMLUtils::getValueOrNode(node)
                                                                : CXMLUtils::getAttribute(node, CSTR(request.name.c_str()));
        if (!value) {
            std::fprintf(stderr, "drelm-probe xml: the element has no attribute %s\n", request.name.c_str());
            return 1;
        }
        print(value);
        std::fputc('\n', stdout);
        return 0;
    }
    if (request.action == "set-value")
        CXMLUtils::setValueOrNode(node, CSTR(request.value.c_str()));
    else
        CXMLUtils::setAttribute(node, CSTR(request.name.c_str()), CSTR(request.value.c_str()));
    // The change was made through node, but it is root that gives the text, so the whole document
    // is written and not just the selected element.
    if (request.printOnly)
        print(root->getDocumentString());
    else
        writeFileAtomically(request.file, root->getDocumentString()->view());
    return 0;
}

probe::Action setup(CLI::App& app)
{
    auto request = std::make_shared<Request>();
    app.require_subcommand(1);
    // One subcommand per action; an attribute's takes its NAME, a setter its new text and --print.
    const auto action = [&](const char* name, const char* description, bool attribute, bool setter) {
        CLI::App* sub = app.add_subcommand(name, description);
        sub->add_option("FILE", request->file, "the XML file")->required();
        sub->add_option("XPATH", request->xpath, "selects the element, relative to the document element")->required();
        if (attribute)
            sub->add_option("NAME", request->name, "the attribute")->required();
        if (setter) {
            sub->add_option(attribute ? "VALUE" : "TEXT", request->value,
                            attribute ? "the attribute's new value" : "the new value (text or XML)")
                ->required();
            sub->add_flag("--print", request->printOnly, "print the changed document instead of writing the file");
        }
        // Runs once this subcommand has been parsed, which is how xml() learns which one was
        // chosen. Only the pointer name is captured, so it must be a string that lasts, as the
        // literals below do.
        sub->parse_complete_callback([request, name] { request->action = name; });
    };
    action("get-value", "the element's value, or its child nodes as XML", false, false);
    action("set-value", "sets the element's value; the file is replaced atomically, keeping its mode and owner",
           false, true);
    action("get-attribute", "one attribute of the element", true, false);
    action("set-attribute", "sets one attribute; the file is replaced atomically, keeping its mode and owner", true,
           true);
    return [request] { return xml(*request); };
}

const probe::Command command{"xml", "an element's value or attribute; a change is written back atomically", setup};

}  // namespace
