#include <cstdio>
#include <string_view>

#include "Commands.h"
#include "drelm/nimcore/URL.h"

namespace {

using probe::text;

void show(const nimcore::CURL& url)
{
    std::printf("url:    %s\n", text(url.getString(false)));
    std::printf("host:   %s\n", text(url.getHostName()));
    std::printf("port:   %d\n", url.getPortNumber());
    std::printf("path:   %s\n", text(url.getFileSystemPath(0)));
}

}  // namespace

static int url(probe::Args args)
{
    if (args.size() >= 2 && std::string_view(args[0]) == "--file") {
        const bool isDirectory = args.size() > 2 && std::string_view(args[2]) == "--dir";
        show(nimcore::CURL(nimcore::CSTR(args[1]), isDirectory));
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: drelm-probe url TEXT | url --file PATH [--dir]\n");
        return 2;
    }
    show(nimcore::CURL(nimcore::CSTR(args[0])));
    return 0;
}

namespace {
const probe::Command command{"url", "url TEXT | url --file PATH [--dir]   the components of a URL, or a path's file URL and back", url};
}  // namespace
