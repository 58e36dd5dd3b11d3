#include "drelm/CFileEnumerator.h"

#include <unistd.h>

#include "ParallelWalk.h"
#include "SequentialWalk.h"
#include "drelm/nimcore/Exception.h"

namespace drelm {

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
    unsigned threads = *_readThreads;
    if (threads == 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        threads = online > 0 ? unsigned(online) : 1;
    }
    files::walkInParallel(*this, directory, _recursive, threads);
}

}  // namespace drelm
