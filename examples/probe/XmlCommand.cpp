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

constexpr const char* kUsage = "usage: drelm-probe xml get-value FILE XPATH | set-value FILE XPATH TEXT [--print]\n"
                               "       | get-attribute FILE XPATH NAME | set-attribute FILE XPATH NAME VALUE [--print]\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        nimcore::throwParam("couldn't read %s: %s", path.c_str(), std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes the temporary file unless it was renamed into place.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    ~TemporaryFile()
    {
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
};

void writeFileAtomically(const std::string& path, std::string_view text)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        nimcore::throwParam("couldn't stat %s: %s", path.c_str(), std::strerror(errno));
    TemporaryFile temporary{path + ".XXXXXX"};
    temporary.fd = mkostemp(temporary.path.data(), O_CLOEXEC);
    if (temporary.fd < 0) {
        temporary.path.clear();
        nimcore::throwParam("couldn't create a temporary file beside %s: %s", path.c_str(), std::strerror(errno));
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(temporary.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            nimcore::throwParam("couldn't write %s: %s", temporary.path.c_str(), std::strerror(errno));
        done += static_cast<size_t>(n);
    }
    if (fchmod(temporary.fd, st.st_mode & 07777) != 0 || fsync(temporary.fd) != 0)
        nimcore::throwParam("couldn't finish %s: %s", temporary.path.c_str(), std::strerror(errno));
    if (rename(temporary.path.c_str(), path.c_str()) != 0)
        nimcore::throwParam("couldn't replace %s: %s", path.c_str(), std::strerror(errno));
    temporary.path.clear();
}

void print(const CStringRef& text)
{
    std::fwrite(text->getCharPtr(), 1, text->getLength(), stdout);
}

}  // namespace

static int xml(probe::Args args)
{
    const std::string_view action = args.empty() ? "" : args[0];
    const bool printOnly = !args.empty() && std::string_view(args.back()) == "--print";
    const size_t words = args.size() - (printOnly ? 1 : 0);
    const size_t expected = action == "get-value" ? 3 : action == "set-value" || action == "get-attribute" ? 4
                          : action == "set-attribute"                                          ? 5
                                                                                               : 0;
    if (expected == 0 || words != expected || (printOnly && action.starts_with("get")))
        return std::fputs(kUsage, stderr), 2;

    const std::string file = args[1];
    const CXMLServiceRef root(new nimcore::CXMLService(CSTR(readFile(file).c_str())));
    const CXMLServiceRef node = root->selectNode(CSTR(args[2]));
    if (!node) {
        std::fprintf(stderr, "drelm-probe xml: %s selects no element in %s\n", args[2], file.c_str());
        return 1;
    }
    if (action.starts_with("get")) {
        const CStringRef value
            = action == "get-value" ? CXMLUtils::getValueOrNode(node) : CXMLUtils::getAttribute(node, CSTR(args[3]));
        if (!value) {
            std::fprintf(stderr, "drelm-probe xml: the element has no attribute %s\n", args[3]);
            return 1;
        }
        print(value);
        std::fputc('\n', stdout);
        return 0;
    }
    if (action == "set-value")
        CXMLUtils::setValueOrNode(node, CSTR(args[3]));
    else
        CXMLUtils::setAttribute(node, CSTR(args[3]), CSTR(args[4]));
    if (printOnly)
        print(root->getDocumentString());
    else
        writeFileAtomically(file, root->getDocumentString()->view());
    return 0;
}

namespace {
const probe::Command command{"xml",
                             "xml get-value|set-value|get-attribute|set-attribute FILE XPATH [NAME] [TEXT] [--print]"
                             "   an element's value or attribute; a change is written back atomically",
                             xml};
}  // namespace
