#include <cstdio>
#include <unistd.h>

#include "Commands.h"
#include "nimcore/String.h"
#include "nimcore/URL.h"

static int tour(probe::Args)
{
    probe::version({});

    std::printf("\n-- strings and URLs\n");
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    CURLRef here(new CURL(nimcore::CSTR(cwd), true));
    CURLRef child = here->copyAndAppendString(nimcore::CSTR("a name with spaces #1"), false);
    std::printf("%s\n", nimcore::CString::sprintf("directory %@\nchild     %@\nback      %@", here->getString(false),
                                                  child->getString(false), child->getFileSystemPath(0))
                            ->getCharPtr());

    std::printf("\n-- a child task, waited for through a condition\n");
    const char* const words[] = {"/bin/sh", "-c", "echo hello from pid $$; exit 3", nullptr};
    std::fflush(stdout);
    const int status = probe::launch(words);
    std::printf("status %d\n", status);
    return status == 3 ? 0 : 1;
}

namespace {
const probe::Command command{"tour", "tour                      version data, then a short run through the foundation", tour};
}  // namespace
