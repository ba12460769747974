// Pieces shared by the URL parser's source files (url.cpp, url_host.cpp,
// url_idna.cpp). Not part of the platform API.
#pragma once

#include "platform/text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform::url_internal {

// Text as code points: each maximal ill-formed UTF-8 subsequence becomes U+FFFD.

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// UTF-8 percent-encodes one code point into out when the set holds it.
void percent_encode_into(std::string& out, char32_t code_point, PercentEncodeSet set);

// Percent-decodes bytes ("%41" → "A"; a "%" without two hex digits stays).
std::string percent_decode(std::string_view input);

// Punycode (RFC 3492) for one label, without the "xn--" prefix.
std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::string_view encoded);

}  // namespace platform::url_internal
