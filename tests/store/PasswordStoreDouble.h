#pragma once
// Installs a backend for the length of a test and puts the previous one back.

#include <memory>

#include "drelm/nimcore/PasswordUtilities.h"

namespace store_test {

class ScopedBackend {
public:
    explicit ScopedBackend(std::shared_ptr<nimcore::CPasswordBackend> backend)
        : _previous(nimcore::PasswordUtilities::setBackend(std::move(backend)))
    {
    }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
    ~ScopedBackend() { nimcore::PasswordUtilities::setBackend(_previous); }

private:
    std::shared_ptr<nimcore::CPasswordBackend> _previous;
};

}  // namespace store_test
