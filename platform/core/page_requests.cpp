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

std::size_t page_request_token_span(std::string_view token) {
    return kPageRequestHead.size() + token.size() + 1;
}

Status check_page_request_token(std::string_view text, std::string_view token) {
    if (!text.starts_with(kPageRequestHead)) return make_error("malformed page call");
    // The token, its closing quotation mark, and nothing after them: a longer or
    // shorter token has no quotation mark at this place. Every byte is compared,
    // so the time taken does not tell how much of a guessed token was right.
    const std::string_view carried = text.substr(kPageRequestHead.size(), token.size() + 1);
    if (token.empty() || carried.size() != token.size() + 1 || carried.back() != '"')
        return make_error(std::string(kForeignPageCallText));
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(carried[i] ^ token[i]);
    if (difference != 0) return make_error(std::string(kForeignPageCallText));
    return {};
}

Result<PageRequest> parse_page_request(std::string_view text, std::string_view token) {
    // Nothing after the token is read for a call that does not carry it.
    if (Status carried = check_page_request_token(text, token); !carried) return carried.error();
    if (text.size() > kMaxPageRequestBytes) return make_error("page call too large");
    // The request object itself and its "args" object are two levels.
    if (nesting_depth(text) > kMaxPageRequestDepth + 2) return make_error("page call nested too deeply");
    std::optional<Json> value = parse_json(text);
    if (!value || !value->is_object()) return make_error("malformed page call");
    const Json& command = json_member(*value, "cmd");
    if (!command.is_string()) return make_error("malformed page call");
    PageRequest request{command.get<std::string>(), Json::object()};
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
