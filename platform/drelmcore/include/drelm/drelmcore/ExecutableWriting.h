#pragma once
// Held while a file that a task's child is to execute is open for writing.
//
// A child copies the descriptor table as it starts and holds the copy until it runs
// its program; while any copy of a descriptor that writes a file is open, the kernel
// refuses to execute that file (ETXTBSY). So no task's child starts while one of
// these is alive, and it waits for the children already starting. Writers don't wait
// for each other. Keep the scope to the opening, writing and closing of the file, on
// one thread: a launch on a thread that holds one fails with EDEADLK instead of
// waiting for itself.

#include "drelm/nimcore/Export.h"

namespace drelm {

class DRELM_EXPORT CExecutableWriting {
public:
    CExecutableWriting() noexcept;
    ~CExecutableWriting();
    CExecutableWriting(const CExecutableWriting&) = delete;
    CExecutableWriting& operator=(const CExecutableWriting&) = delete;
};

}  // namespace drelm
