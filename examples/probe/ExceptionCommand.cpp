#include <cinttypes>
#include <cstdio>

#include "Commands.h"
#include "drelm/CDOExceptionString.h"

namespace {

int exception(probe::Args args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: drelm-probe exception TEXT\n");
        return 2;
    }
    const drelm::CDOExceptionString rebuilt(args[0]);
    std::printf("kind:    %" PRIu64 "%s\n", rebuilt.getKind(),
                rebuilt.getKind() == drelm::kUnreadableExceptionKind ? " (the text could not be read)" : "");
    std::printf("error:   %" PRId64 "\n", rebuilt.getError());
    std::printf("message: %s\n", rebuilt.getMessage());
    try {
        std::printf("text:    %s\n", rebuilt.asCString()->getCharPtr());
    } catch (const nimcore::CException& e) {
        std::fprintf(stderr, "drelm-probe exception: can't write the text again: %s\n", e.getMessage());
        return 1;
    }
    return 0;
}

const probe::Command command{"exception", "exception TEXT   rebuilds an exception from KIND,ERROR,MESSAGE and writes it again",
                             exception};

}  // namespace
