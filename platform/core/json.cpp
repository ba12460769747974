#include "platform/json.hpp"

namespace platform {

std::optional<Json> parse_json(std::string_view text) {
    // nlohmann's parser skips exactly JSON's white space around the value and,
    // with strict parsing, refuses anything after it; invalid UTF-8 is an error.
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const Json& json_member(const Json& value, std::string_view name) {
    static const Json null_value;
    if (!value.is_object()) return null_value;
    auto it = value.find(name);
    return it == value.end() ? null_value : *it;
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace platform
