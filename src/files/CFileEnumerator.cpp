#include "drelm/CFileEnumerator.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "ParallelWalk.h"
#include "SequentialWalk.h"
#include "drelm/nimcore/Exception.h"

namespace drelm {

namespace {

// A process held to two CPUs of many gains nothing from a reader for each of them.
unsigned usableCPUs()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(CPU_COUNT(&set), 1));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1;
}

}  // namespace

CFileEnumerator::CFileEnumerator(const CURLRef& directoryURL, bool recursive)
    : _directoryURL(directoryURL)
    , _recursive(recursive)
{
    if (!_directoryURL)
        nimcore::throwNull("_directoryURL");
}

CFileEnumerator::~CFileEnumerator() = default;

void CFileEnumerator::run()
{
    readDirectory(_directoryURL);
}

void CFileEnumerator::readDirectory(const CURLRef& directory)
{
    if (!directory)
        nimcore::throwNull("directory");
    if (!_readThreads) {
        files::walkSequentially(*this, directory, _recursive);
        return;
    }
    files::walkInParallel(*this, directory, _recursive, *_readThreads != 0 ? *_readThreads : usableCPUs());
}

}  // namespace drelm
