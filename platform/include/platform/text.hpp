// UTF-8 text helpers. Lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>


namespace platform {

bool is_valid_utf8(std::string_view bytes);

// The first count scalar values of valid UTF-8 text; the whole text when shorter.
std::string take_chars(std::string_view text, std::size_t count);

// The bytes as text: each maximal ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of the bytes read as UTF-8, each maximal ill-formed sequence
// read as U+FFFD; and back.
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

}  // namespace platform
