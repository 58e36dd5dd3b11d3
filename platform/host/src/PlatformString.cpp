#include "drelm/host/PlatformString.h"

namespace host {

std::unique_ptr<CPlatformString> CPlatformString::stringWithString(const nimcore::CString* string)
{
    if (!string)
        throw CPlatformException("stringWithString: the string is null");
    return std::make_unique<CPlatformString>(string->view());
}

const char* CPlatformString::UTF8String() const
{
    try {
        // The foundation's UTF-8 decoding is the one check of validity, so both layers agree on it.
        nimcore::CString checked(_bytes.c_str(), nimcore::kStringEncodingUTF8);
    } catch (const nimcore::CException& e) {
        throw CPlatformException(std::string("UTF8String: ") + e.getMessage());
    }
    return _bytes.c_str();
}

}  // namespace host
