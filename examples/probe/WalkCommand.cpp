/*
 * Walks a directory with drelm::CFileEnumerator, prints a URL for each entry and then the count.
 * walk creates the enumerator and sets its reading threads before run(), which reports the entries
 * through notify. A library exception ends the walk with the count so far on standard output, the
 * message on standard error and status 1.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "Commands.h"
#include "drelm/CFileEnumerator.h"

namespace {

// Prints each URL as it is found, so that a large tree shows output at once and costs no memory.
class CPrintingEnumerator : public drelm::CFileEnumerator {
public:
    using CFileEnumerator::CFileEnumerator;
    void notify(const nimcore::CURLRef& url) override
    {
        std::printf("%s\n", url->getString(false)->getCharPtr());
        ++found;
    }
    // walk() reads this after run() has returned or thrown, so it also counts what was printed
    // before a failure.
    long found = 0;
};

const char* entries(long count)
{
    return count == 1 ? "entry" : "entries";
}

int walk(const std::string& directory, bool recursive, std::optional<unsigned> jobs)
{
    nimcore::CSharedObjectRef<CPrintingEnumerator> enumerator(
        new CPrintingEnumerator(nimcore::CURLRef(new nimcore::CURL(nimcore::CSTR(directory.c_str()), true)), recursive));
    enumerator->setReadThreads(jobs);
    try {
        enumerator->run();
    } catch (const nimcore::CException& e) {
        std::printf("%ld %s before the failure\n", enumerator->found, entries(enumerator->found));
        std::fprintf(stderr, "drelm-probe walk: %s\n", e.getMessage());
        return 1;
    }
    std::printf("%ld %s\n", enumerator->found, entries(enumerator->found));
    return 0;
}

probe::Action setup(CLI::App& app)
{
    struct Options {
        std::string directory;
        bool recursive = false;
        unsigned jobs = 0;
    };
    auto options = std::make_shared<Options>();
    app.add_option("DIR", options->directory, "the directory")->required();
    app.add_flag("--recursive", options->recursive, "into every subdirectory too");
    const CLI::Option* jobs =
        app.add_option("--jobs", options->jobs, "read directories on N threads (0: one per CPU it may run on); same output");
    // count() tells "--jobs 0", which asks for one thread per CPU, from no --jobs at all, which
    // passes nullopt; the value alone is 0 in both cases.
    return [options, jobs] {
        return walk(options->directory, options->recursive,
                    jobs->count() > 0 ? std::optional<unsigned>(options->jobs) : std::nullopt);
    };
}

const probe::Command command{"walk", "every entry below DIR as a URL, then the count", setup};

}  // namespace
