#include "platform/json.hpp"

namespace platform {
namespace {

constexpr std::string_view kJsonWhiteSpace = " \t\n\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    // nlohmann's parser skips exactly JSON's white space around the value and,
    // with strict parsing, refuses anything after it; invalid UTF-8 is an error.
    // It would also skip a leading byte-order mark, which is not white space.
    if (text.starts_with(kByteOrderMark)) return std::nullopt;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<std::string> parse_json_string(std::string_view text) {
    std::size_t start = text.find_first_not_of(kJsonWhiteSpace);
    if (start == std::string_view::npos || text[start] != '"') return std::nullopt;
    std::optional<Json> value = parse_json(text);
    if (!value || !value->is_string()) return std::nullopt;
    return std::move(value->get_ref<std::string&>());
}

std::string write_json_string_list(const std::vector<std::string>& texts) {
    // The serializer escapes exactly the minimal set when it is not asked for ASCII.
    return to_json_text(Json(texts));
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
