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

}  // namespace platform
