#include <cstdio>
#include <string_view>

#include "Commands.h"
#include "drelm/CFileEnumerator.h"
#include "drelm/nimcore/Exception.h"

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
    long found = 0;
};

int walk(probe::Args args)
{
    const bool recursive = args.size() == 2 && std::string_view(args[1]) == "--recursive";
    if (args.size() != 1 && !recursive) {
        std::fprintf(stderr, "usage: drelm-probe walk DIR [--recursive]\n");
        return 2;
    }
    nimcore::CSharedObjectRef<CPrintingEnumerator> enumerator(
        new CPrintingEnumerator(nimcore::CURLRef(new nimcore::CURL(nimcore::CSTR(args[0]), true)), recursive));
    try {
        enumerator->run();
    } catch (const nimcore::CException& e) {
        std::printf("%ld entries before the failure\n", enumerator->found);
        std::fprintf(stderr, "drelm-probe walk: %s\n", e.getMessage());
        return 1;
    }
    std::printf("%ld entries\n", enumerator->found);
    return 0;
}

const probe::Command command{"walk", "walk DIR [--recursive]   every entry below DIR as a URL, then the count",
                             walk};

}  // namespace
