#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace {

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

}  // namespace
