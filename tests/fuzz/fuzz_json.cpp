// The JSON reader and writer, on any text. A text that reads as a value is
// written back as compact UTF-8 text that reads to the same value and is its own
// writing; the string reader agrees with the general one. And every string
// written the way a page's JSON.stringify may write it, as UTF-16 escapes with a
// lone surrogate put in, reads back with U+FFFD in the surrogate's place.
// Input: the text; a first byte choice picks where the lone surrogate goes.
#include <cmath>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace {

using platform::Json;

// Every character as a \uXXXX escape (two for one outside the Basic Multilingual
// Plane), with a lone surrogate's escape put in before the character at `at`.
std::string escaped_with_lone_surrogate(std::string_view text, std::size_t at, char16_t surrogate) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [](std::string& out, char16_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
    };
    std::u32string code_points = platform::decode_utf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i <= code_points.size(); ++i) {
        if (i == at) escape(out, surrogate);
        if (i == code_points.size()) break;
        char32_t cp = code_points[i];
        if (cp >= 0x10000) {
            escape(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            escape(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            escape(out, static_cast<char16_t>(cp));
        }
    }
    out += "\"";
    return out;
}

void check_strings(const Json& value, unsigned choice) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        fuzz::check(platform::is_valid_utf8(text), "a string read is UTF-8");
        std::u32string code_points = platform::decode_utf8(text);
        std::size_t at = choice % (code_points.size() + 1);
        // Put between whole characters, the surrogate never completes a pair.
        char16_t surrogate = choice & 1 ? char16_t(0xDC00 + choice) : char16_t(0xD800 + choice);
        std::u32string expected = code_points;
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), U'\xFFFD');
        std::optional<std::string> read =
            platform::parse_json_string(escaped_with_lone_surrogate(text, at, surrogate));
        fuzz::check(read.has_value(), "a string with a lone surrogate escape reads");
        fuzz::check(*read == platform::encode_utf8(expected), "a lone surrogate reads as U+FFFD in its place");
        return;
    }
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            fuzz::check(platform::is_valid_utf8(name), "a member name read is UTF-8");
            check_strings(member, choice);
        }
    } else if (value.is_array()) {
        for (const Json& element : value) check_strings(element, choice);
    }
}

// A number too large for a double reads as infinity, which JSON cannot write (it
// is written as null); a page's JSON.stringify never writes one.
bool has_non_finite_number(const Json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const Json& element : value)
            if (has_non_finite_number(element)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);
    std::optional<Json> value = platform::parse_json(text);
    std::optional<std::string> string = platform::parse_json_string(text);
    fuzz::check(string.has_value() == (value && value->is_string()), "the string reader agrees with the reader");
    if (string) fuzz::check(*string == value->get_ref<const std::string&>(), "both read the same string");
    if (!value) return 0;
    check_strings(*value, size > 0 ? data[0] : 0u);
    if (has_non_finite_number(*value)) return 0;

    const std::string written = platform::to_json_text(*value);
    fuzz::check(platform::is_valid_utf8(written), "written JSON is UTF-8");
    std::optional<Json> again = platform::parse_json(written);
    fuzz::check(again.has_value(), "written JSON reads again");
    fuzz::check(*again == *value, "written JSON reads to the same value");
    fuzz::check(platform::to_json_text(*again) == written, "written JSON is its own writing");
    return 0;
}
