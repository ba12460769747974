#include "platform_core/page_requests.hpp"

#include <algorithm>

namespace platform::detail {
namespace {

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it (brackets inside strings do not count).
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                deepest = std::max(deepest, ++depth);
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

}  // namespace

Result<PageRequest> parse_page_request(std::string_view text) {
    if (text.size() > kMaxPageRequestBytes) return make_error("page call too large");
    // The request object itself and its "args" object are two levels.
    if (nesting_depth(text) > kMaxPageRequestDepth + 2) return make_error("page call nested too deeply");
    std::optional<Json> value = parse_json(text);
    if (!value || !value->is_object()) return make_error("malformed page call");
    const Json& token = json_member(*value, "token");
    const Json& command = json_member(*value, "cmd");
    if (!token.is_string() || !command.is_string()) return make_error("malformed page call");
    PageRequest request{token.get<std::string>(), command.get<std::string>(), Json::object()};
    auto args = value->find("args");
    if (args != value->end()) {
        if (!args->is_object()) return make_error("malformed page call: \"args\" must be an object");
        request.args = std::move(*args);
    }
    return request;
}

std::string page_answer_text(const Result<Json>& outcome, std::string_view deliveries) {
    std::string text = outcome ? "[\"ok\"," + to_json_text(*outcome)
                               : "[\"error\"," + to_json_text(Json(outcome.error().message));
    text += ",[";
    text += deliveries;
    text += "]]";
    return text;
}

}  // namespace platform::detail
