/*
 * Builds a URL from text or from a file path and prints its parts. setup lets exactly one of the
 * two inputs through, and the action picks the CURL constructor by which one was given. show takes
 * the path from the library for a file URL and from writtenPath for any other.
 */
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "Commands.h"
#include "drelm/nimcore/URL.h"

namespace {

using probe::text;

// The path of a URL as written: after the scheme and the authority, before a
// query or fragment. Empty when it has none.
std::string_view writtenPath(std::string_view url)
{
    const size_t colon = url.find_first_of(":/?#");
    if (colon != std::string_view::npos && url[colon] == ':')
        url.remove_prefix(colon + 1);
    // With nothing after the authority, as in "//h", the search gives npos; min() turns that into
    // the full length, and the path comes out empty.
    if (url.starts_with("//"))
        url.remove_prefix(std::min(url.find_first_of("/?#", 2), url.size()));
    return url.substr(0, url.find_first_of("?#"));
}

void show(const nimcore::CURL& url)
{
    const nimcore::CStringRef written = url.getString(false);
    std::printf("url:    %s\n", text(written));
    std::printf("host:   %s\n", text(url.getHostName()));
    std::printf("port:   %d\n", url.getPortNumber());
    // A local file's path is decoded to its bytes; any other path is shown as written.
    if (const nimcore::CStringRef file = url.getFileSystemPath(0)) {
        std::printf("path:   %s\n", file->getCharPtr());
    } else {
        const std::string path(writtenPath(written->view()));
        std::printf("path:   %s\n", path.empty() ? "(none)" : path.c_str());
    }
}

probe::Action setup(CLI::App& app)
{
    struct Options {
        std::string text, file;
        bool isDirectory = false;
    };
    auto options = std::make_shared<Options>();
    CLI::Option* text = app.add_option("TEXT", options->text, "a URL");
    CLI::Option* file = app.add_option("--file", options->file, "a path instead, made a file URL");
    app.add_flag("--dir", options->isDirectory, "the path names a directory")->needs(file);
    text->excludes(file);
    // Neither option can be marked required, since either one will do, so the check waits until
    // both have been parsed.
    app.parse_complete_callback([text, file] {
        if (!*text && !*file)
            throw CLI::RequiredError("TEXT or --file");
    });
    // file belongs to app, so app must still exist when the action runs.
    return [options, file] {
        if (*file)
            show(nimcore::CURL(nimcore::CSTR(options->file.c_str()), options->isDirectory));
        else
            show(nimcore::CURL(nimcore::CSTR(options->text.c_str())));
        return 0;
    };
}

const probe::Command command{"url", "the components of a URL, or a path's file URL and back", setup};

}  // namespace
