// The platform's JSON reader and writer. Objects keep their members in byte order
// of the names.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Json = nlohmann::json;

// The whole text must be one JSON value, with only JSON white space around it.
std::optional<Json> parse_json(std::string_view text);

// A member of an object; JSON null when missing or when the value is not an object.
const Json& json_member(const Json& value, std::string_view name);

// Compact JSON text of a value (strings escaped minimally, UTF-8 kept as is).
std::string to_json_text(const Json& value);

}  // namespace platform
