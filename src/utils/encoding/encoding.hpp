// Text encodings of bytes: standard Base64 and lower-case hexadecimal, and
// the SHA-1 digest the local accounts are checked with.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace vyr::encoding {

// Standard alphabet (A-Z a-z 0-9 + /), padded with "=" to a multiple of 4.
std::string base64_encode(std::string_view bytes);

// Strict: standard alphabet only, no white space, padding present and
// canonical, the unused low bits of the last symbol zero. The error names
// what is wrong and where.
shell::Result<std::string> base64_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);

// SHA-1 of the bytes as 40 lower-case hexadecimal characters.
std::string sha1_hex(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace vyr::encoding
