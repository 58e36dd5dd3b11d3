/*
 * Converts exceptions to the text "KIND,ERROR,MESSAGE" and back. The text constructors start from
 * the unset kind, which stays when there is no text, and otherwise rely on initFromString() to
 * fill in the three parts.
 */
#include "drelm/CDOExceptionString.h"

#include "except/ExceptionTextHead.h"

namespace drelm {

CDOExceptionString::CDOExceptionString() : CException(nimcore::kExceptionUnset) {}

CDOExceptionString::CDOExceptionString(const nimcore::CException& exception) : CException(exception) {}

CDOExceptionString::CDOExceptionString(const char* text) : CException(nimcore::kExceptionUnset)
{
    initFromString(text);
}

CDOExceptionString::CDOExceptionString(const nimcore::CStringRef& text) : CException(nimcore::kExceptionUnset)
{
    if (text)
        initFromString(text->getCharPtr());
}

CDOExceptionString::CDOExceptionString(const host::CPlatformString* text) : CException(nimcore::kExceptionUnset)
{
    if (!text)
        return;
    try {
        // A platform exception from the conversion does not leave the constructor: it turns into
        // the unreadable kind, as malformed text does.
        initFromString(text->UTF8String());
    } catch (const host::CPlatformException&) {
        init(kUnreadableExceptionKind, 0, kUnreadableExceptionMessage);
    }
}

CDOExceptionString::~CDOExceptionString() = default;

void CDOExceptionString::initFromString(const char* text)
{
    if (!text)
        return;
    // Only the first two commas separate: "7,-2,a,b" gives kind 7, error -2 and message "a,b".
    const auto head = except::readExceptionTextHead(text);
    if (!head) {
        init(kUnreadableExceptionKind, 0, kUnreadableExceptionMessage);
        return;
    }
    init(nimcore::CExceptionData{head->kind, head->error, head->message});
}

nimcore::CStringRef CDOExceptionString::asCString() const
{
    // An unset exception has no text form; asNSString() turns this empty reference into a null
    // pointer.
    if (getType() == nimcore::kExceptionUnset)
        return {};
    const nimcore::CString message(getMessage(), nimcore::kStringEncodingUTF8);
    return nimcore::CString::sprintf("%lu,%ld,%@", getKind(), getError(), message.getStringRef());
}

std::unique_ptr<const host::CPlatformString> CDOExceptionString::asNSString() const
{
    const nimcore::CStringRef text = asCString();
    if (!text)
        return nullptr;
    return host::CPlatformString::stringWithString(text->getStringRef());
}

void CDOExceptionString::Throw() const
{
    // Throws a copy of static type CDOExceptionString, so a class derived from it would lose its
    // own part.
    throw *this;
}

}  // namespace drelm
