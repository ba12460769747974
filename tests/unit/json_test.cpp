#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace {

using namespace std::string_literals;

TEST(Json, ParseAcceptsOneValueWithJsonWhiteSpaceOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"notify"})", true},
        {" \t\r\n{\"a\":1} \n", true},
        {"\"text\"", true},
        {"", false},
        {"   ", false},
        {R"({"a":1} x)", false},
        {R"({"a":1}{"b":2})", false},
        {"\xC2\xA0{}", false},        // a no-break space is not JSON white space
        {"\xEF\xBB\xBF{}", false},    // nor is a byte-order mark
        {"{\"a\":\"\xFF\"}", false},  // not UTF-8
        {"{\"a\":\"\\ud800\"}", true},   // a lone surrogate reads as U+FFFD
        {"{\"a\":\"\\ud80\"}", false},   // an escape needs four hexadecimal digits
        {"{\"a\":\"\\ud80g\"}", false},
        {"{\"a\":\"\xED\xA0\x80\"}", false},  // a surrogate written in UTF-8 is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_json(c.text).has_value(), c.ok) << c.text;
}

TEST(Json, MemberOfAnythingButAnObjectIsNull) {
    auto value = *platform::parse_json(R"({"kind":"notify","n":1})");
    EXPECT_EQ(platform::json_member(value, "kind"), "notify");
    EXPECT_TRUE(platform::json_member(value, "missing").is_null());
    EXPECT_TRUE(platform::json_member(platform::Json::array({1}), "kind").is_null());
    EXPECT_TRUE(platform::json_member(platform::Json("x"), "kind").is_null());
}

TEST(Json, CompactTextKeepsNonAsciiAndEscapesControls) {
    platform::Json value = std::string("a\"b\\c\n\x01 \xC3\xA9 /");
    EXPECT_EQ(platform::to_json_text(value), "\"a\\\"b\\\\c\\n\\u0001 \xC3\xA9 /\"");
    EXPECT_EQ(platform::to_json_text(platform::Json()), "null");
}

struct StringLiteralCase {
    std::string text;
    std::optional<std::string> decoded;
};

TEST(Json, ParseJsonStringAcceptsExactlyOneStringLiteral) {
    const std::vector<StringLiteralCase> cases = {
        {R"("abc")", "abc"},
        {" \t\n\r\"abc\" \r\n\t", "abc"},
        {R"("")", ""},
        {R"("a\"b\\c\/d\n\u0041")", "a\"b\\c/d\nA"},
        {R"("\u00e9\ud83d\ude00")", "\xC3\xA9\xF0\x9F\x98\x80"},
        {R"("\u0000")", "\0"s},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        // Not exactly one string literal.
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {R"({"kind":"notify"})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {"42", std::nullopt},
        {"true", std::nullopt},
        {"false", std::nullopt},
        {"null", std::nullopt},
        {R"("a" x)", std::nullopt},
        {R"("a""b")", std::nullopt},
        {R"("a",)", std::nullopt},
        {R"("abc)", std::nullopt},
        {"'abc'", std::nullopt},
        // Form feed and a byte-order mark are not JSON white space.
        {"\f\"a\"", std::nullopt},
        {"\xEF\xBB\xBF\"a\"", std::nullopt},
        // Not valid inside a literal: a raw control character, bytes that are not UTF-8.
        {"\"a\tb\"", std::nullopt},
        {"\"a\xFF\"", std::nullopt},
        // A lone surrogate escape reads as U+FFFD.
        {R"("\ud800")", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_json_string(c.text), c.decoded) << c.text;
}

// What a page's JSON.stringify writes for strings with lone surrogates, and what the
// engine would make of those strings in UTF-8: each lone surrogate is U+FFFD.
TEST(Json, LoneSurrogateEscapesReadAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<StringLiteralCase> cases = {
        {R"("\ud800")", fffd},
        {R"("\uDBFF")", fffd},
        {R"("\udc00")", fffd},
        {R"("\uDFFFx")", fffd + "x"},
        {R"("a\ud800b")", "a" + fffd + "b"},
        {R"("\ud800\ud800")", fffd + fffd},
        {R"("\udc00\ud800")", fffd + fffd},
        // A high surrogate and a low one make one character; a lone one beside a pair stays lone.
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
        {R"("\ud83d\ude00\ude00")", "\xF0\x9F\x98\x80" + fffd},
        {R"("\ud800\u0041")", fffd + "A"},
        {R"("\ud800\n")", fffd + "\n"},
        {R"("\ud800\\ude00")", fffd + "\\ude00"},
        // An escaped reverse solidus before "ud800" is no escape of a surrogate.
        {R"("\\ud800")", "\\ud800"},
        {R"("\\\ud800")", "\\" + fffd},
        {R"("\"\ud800")", "\"" + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_json_string(c.text), c.decoded) << c.text;

    // In member names and nested values as well, and the rest of the text is read unchanged.
    auto value = platform::parse_json(R"({"\udc00":["x\uD800",{"t":"\ud800\udc00"}],"b":"\\udc00"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, (platform::Json{{fffd, platform::Json::array({"x" + fffd, {{"t", "\xF0\x90\x80\x80"}}})},
                                      {"b", "\\udc00"}}));
    // Outside strings an escape is still an error.
    EXPECT_FALSE(platform::parse_json(R"(["a",\ud800])"));
}

struct StringListCase {
    std::vector<std::string> texts;
    std::string written;
};

TEST(Json, WriteJsonStringListIsCompactAndEscapesMinimally) {
    const std::vector<StringListCase> cases = {
        {{}, "[]"},
        {{"notify"}, R"(["notify"])"},
        {{"a", "", "b"}, R"(["a","","b"])"},
        {{"say \"hi\" \\ there"}, R"(["say \"hi\" \\ there"])"},
        {{"\b\t\n\f\r"}, R"(["\b\t\n\f\r"])"},
        {{"\x01\x1f"s, "\0"s}, R"(["\u0001\u001f","\u0000"])"},
        // Solidus, DEL and non-ASCII characters are written as they are.
        {{"a/b\x7f" "caf\xC3\xA9 \xF0\x9F\x98\x80"}, "[\"a/b\x7f" "caf\xC3\xA9 \xF0\x9F\x98\x80\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::write_json_string_list(c.texts), c.written);
}

TEST(Json, WrittenListReadsBackAsTheSameTexts) {
    const std::vector<std::string> texts = {"\x01 \"q\" \\ / \x7f \xC3\xA9", "\n\t", ""};
    std::optional<platform::Json> read = platform::parse_json(platform::write_json_string_list(texts));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get<std::vector<std::string>>(), texts);
}

}  // namespace
