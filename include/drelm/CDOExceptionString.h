#pragma once
// A foundation exception that travels as one line of text,
// "KIND,ERROR,MESSAGE" (the kind unsigned, the error signed, the message
// unchanged up to the end), and is rebuilt from it. A text that cannot be read
// gives a fixed fallback exception instead of an error.

#include <memory>

#include "drelm/nimcore/Export.h"
#include "drelm/host/PlatformString.h"
#include "drelm/nimcore/Exception.h"
#include "drelm/nimcore/String.h"

namespace drelm {

// The kind of the exception rebuilt from a text that could not be read.
inline constexpr nimcore::ExceptionKind kUnreadableExceptionKind = 0xFFFFFFFFFE010100ull;
inline constexpr const char* kUnreadableExceptionMessage = "could not reconstruct original exception";

class DRELM_EXPORT CDOExceptionString : public nimcore::CException {
public:
    // Type 0, nothing set: asCString() gives a null reference.
    CDOExceptionString();
    explicit CDOExceptionString(const nimcore::CException& exception);
    // The text constructors leave a null text alone; they never set the type themselves.
    explicit CDOExceptionString(const char* text);
    explicit CDOExceptionString(const nimcore::CStringRef& text);
    // A platform string that has no UTF-8 form gives the fallback.
    explicit CDOExceptionString(const host::CPlatformString* text);
    ~CDOExceptionString() override;

    // Kind, error and message from `text`, or the fallback; a null text changes nothing.
    void initFromString(const char* text);

    // The text form; null for an exception of type 0.
    nimcore::CStringRef asCString() const;
    // The text form as a new platform string that the caller owns; null when asCString() is.
    std::unique_ptr<const host::CPlatformString> asNSString() const;

    [[noreturn]] void Throw() const override;
};

}  // namespace drelm
