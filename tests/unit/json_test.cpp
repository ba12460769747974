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
        {"{\"a\":\"\\ud800\"}", false},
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
        // Not valid inside a literal: a raw control character, a lone surrogate, bytes that are not UTF-8.
        {"\"a\tb\"", std::nullopt},
        {R"("\ud800")", std::nullopt},
        {"\"a\xFF\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_json_string(c.text), c.decoded) << c.text;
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
