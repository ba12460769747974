#include "platform/json.hpp"

namespace platform {
namespace {

constexpr std::string_view kJsonWhiteSpace = " \t\n\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementEscape = "\\ufffd";

// The UTF-16 code unit of the four hexadecimal digits at text[at], if they are four.
std::optional<char16_t> code_unit_at(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    char16_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        unit = static_cast<char16_t>(unit * 16 + digit);
    }
    return unit;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A page's strings are UTF-16 and may hold a surrogate without its partner, which
// JSON.stringify writes as its escape ("\ud800"). The engine turns such a string
// into UTF-8 with U+FFFD in place of each lone surrogate; the reader does the same
// by writing the escape of a lone surrogate as "\ufffd" before parsing (nlohmann's
// reader refuses it). Nothing when the text holds no lone surrogate escape.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (!in_string || c != '\\') {
            if (c == '"') in_string = !in_string;
            ++i;
            continue;
        }
        // An escape inside a string: "\uXXXX" or a reverse solidus and one character.
        if (i + 1 >= text.size() || text[i + 1] != 'u') {
            i += 2;
            continue;
        }
        std::optional<char16_t> unit = code_unit_at(text, i + 2);
        if (!unit) {
            i += 2;  // not an escape at all: the reader refuses the text
            continue;
        }
        if (is_high_surrogate(*unit) && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
            std::optional<char16_t> next = code_unit_at(text, i + 8);
            if (next && is_low_surrogate(*next)) {
                i += 12;  // a pair: one character outside the Basic Multilingual Plane
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out.append(text.substr(copied, i - copied));
            out += kReplacementEscape;
            copied = i + 6;
        }
        i += 6;
    }
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    // nlohmann's parser skips exactly JSON's white space around the value and,
    // with strict parsing, refuses anything after it; invalid UTF-8 is an error.
    // It would also skip a leading byte-order mark, which is not white space.
    if (text.starts_with(kByteOrderMark)) return std::nullopt;
    std::optional<std::string> replaced = replace_lone_surrogate_escapes(text);
    if (replaced) text = *replaced;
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
