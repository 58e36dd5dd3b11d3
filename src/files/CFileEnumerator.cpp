/*
 * Checks the starting directory and hands the walk to a sequential or a parallel walker, depending
 * on whether _readThreads is set.
 */
#include "drelm/CFileEnumerator.h"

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
    // A count of 0 asks for one reader per usable CPU. The readers only list: notify() runs on the
    // thread that called run().
    files::walkInParallel(*this, directory, _recursive, *_readThreads != 0 ? *_readThreads : files::usableCPUs());
}

}  // namespace drelm
