#pragma once
// The URL escaping table: which bytes a path segment holds literally, which
// bytes no URL may hold, and percent-encoding and decoding over them.

#include <cstddef>
#include <string>
#include <string_view>

namespace nimcore::url {

// The size of `bytes` once encoded by appendEncodedPath.
size_t encodedPathSize(std::string_view bytes, bool keepSlash) noexcept;
// Appends `bytes`, percent-encoding every byte that is no literal path-segment
// character; with `keepSlash`, "/" stays as the separator of segments.
void appendEncodedPath(std::string& out, std::string_view bytes, bool keepSlash);

// Decodes every "%XX"; a "%" that starts no escape stays as it is.
std::string percentDecode(std::string_view text);

// Escapes what a URL may not hold and the bytes of `toEscape`, except the bytes
// of `leaveUnescaped`; existing "%XX" escapes are kept.
std::string escapeText(std::string_view text, std::string_view leaveUnescaped, std::string_view toEscape);

}  // namespace nimcore::url
