// The platform's JSON reader and writer. Objects keep their members in byte order
// of the names.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Json = nlohmann::json;

// The whole text must be one JSON value, with only JSON white space around it.
std::optional<Json> parse_json(std::string_view text);

// A member of an object; JSON null when missing or when the value is not an object.
const Json& json_member(const Json& value, std::string_view name);

// The text of exactly one JSON string literal, with only JSON white space around
// it, decoded; nothing for any other text (an object, a number, null, an empty or
// blank text, anything after the literal).
std::optional<std::string> parse_json_string(std::string_view text);

// The compact JSON array of the texts: "[", each as a JSON string, separated by a
// comma alone, "]". Escaping is minimal: quotation mark and reverse solidus, the
// two-character escapes of backspace, tab, line feed, form feed and carriage
// return, "\u00xx" (lowercase hex) for the other characters below U+0020; every
// other character, "/", DEL and non-ASCII included, is written unchanged.
std::string write_json_string_list(const std::vector<std::string>& texts);

// Compact JSON text of a value (strings escaped minimally, UTF-8 kept as is).
std::string to_json_text(const Json& value);

}  // namespace platform
