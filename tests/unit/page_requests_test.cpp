#include <gtest/gtest.h>

#include <string>

#include "platform_core/page_requests.hpp"

namespace {

using platform::detail::parse_page_request;

TEST(PageRequests, DecodesTokenCommandAndArguments) {
    auto request = parse_page_request(
        R"({"token":"t0","cmd":"plugin:event|emit","args":{"event":"shell://to-native","payload":"{\"a\":\"\\\\\"}"}})");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->token, "t0");
    EXPECT_EQ(request->command, "plugin:event|emit");
    EXPECT_EQ(request->args["payload"], "{\"a\":\"\\\\\"}");

    auto without_args = parse_page_request(R"({"token":"t0","cmd":"plugin:app|version"})");
    ASSERT_TRUE(without_args.ok());
    EXPECT_TRUE(without_args->args.is_object());
    EXPECT_TRUE(without_args->args.empty());
}

TEST(PageRequests, RefusesWhatIsNotOneWellFormedCall) {
    const std::vector<std::string> texts = {
        "",
        "null",
        R"("plugin:app|version")",
        R"([{"token":"t","cmd":"plugin:app|version"}])",
        R"({"cmd":"plugin:app|version"})",
        R"({"token":1,"cmd":"plugin:app|version"})",
        R"({"token":"t","cmd":null})",
        R"({"token":"t","cmd":"plugin:app|version","args":[1]})",
        R"({"token":"t","cmd":"plugin:app|version","args":"x"})",
        R"({"token":"t","cmd":"plugin:app|version"} trailing)",
    };
    for (const auto& text : texts) EXPECT_FALSE(parse_page_request(text).ok()) << text;
}

std::string nested_payload(std::size_t depth, char open, char close) {
    return R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(depth, open) +
           std::string(depth, close) + "}}";
}

TEST(PageRequests, BoundsNestingOfTheArguments) {
    using platform::detail::kMaxPageRequestDepth;
    // The payload sits two levels down; the limit counts from the arguments' values.
    EXPECT_TRUE(parse_page_request(nested_payload(kMaxPageRequestDepth - 1, '[', ']')).ok());
    EXPECT_FALSE(parse_page_request(nested_payload(kMaxPageRequestDepth + 1, '[', ']')).ok());
    EXPECT_FALSE(parse_page_request(nested_payload(200000, '[', ']')).ok());
    // Brackets inside strings are text, not nesting.
    std::string text = R"({"token":"t","cmd":"plugin:event|emit","args":{"payload":")" +
                       std::string(2000, '[') + R"(\"[["}})";
    EXPECT_TRUE(parse_page_request(text).ok());
}

TEST(PageRequests, BoundsTheLengthOfACall) {
    using platform::detail::kMaxPageRequestBytes;
    std::string head = R"({"token":"t","cmd":"plugin:event|emit","args":{"payload":")";
    std::string tail = R"("}})";
    std::string at_limit = head + std::string(kMaxPageRequestBytes - head.size() - tail.size(), 'x') + tail;
    EXPECT_TRUE(parse_page_request(at_limit).ok());
    std::string over = head + std::string(kMaxPageRequestBytes - head.size() - tail.size() + 1, 'x') + tail;
    auto refused = parse_page_request(over);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "page call too large");
}

}  // namespace
