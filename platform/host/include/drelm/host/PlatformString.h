#pragma once
// The platform's own string object and the exception it raises, as far as the
// exception codec needs them: the UTF-8 form of a platform string, and a new
// platform string from a foundation string.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "drelm/nimcore/Export.h"
#include "drelm/nimcore/String.h"

namespace host {

// Raised by a platform string operation that cannot be done.
class DRELM_EXPORT CPlatformException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An immutable run of bytes that the platform treats as text. It may hold
// bytes that are no valid UTF-8 (as text that came from outside may); only
// UTF8String() insists on them being valid.
class DRELM_EXPORT CPlatformString {
public:
    explicit CPlatformString(std::string_view bytes) : _bytes(bytes) {}

    // A new platform string with the text of `string`; CPlatformException for null.
    static std::unique_ptr<CPlatformString> stringWithString(const nimcore::CString* string);

    // The text as NUL-terminated UTF-8, alive as long as this object; it ends
    // at the first NUL byte. CPlatformException when the bytes are no valid UTF-8.
    const char* UTF8String() const;

private:
    std::string _bytes;
};

}  // namespace host
