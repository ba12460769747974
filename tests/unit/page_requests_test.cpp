#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// JSON.stringify writes a page string's lone surrogate as its escape; the call is
// read with U+FFFD in its place, as the engine converts such strings to UTF-8.
TEST(PageRequests, ALoneSurrogateInTheArgumentsReadsAsTheReplacementCharacter) {
    auto request = parse_page_request(
        R"({"token":"t","cmd":"plugin:notification|notify","args":{"options":{"title":"\ud800 alarm","body":"x\udfff"}}})");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->args["options"]["title"], "\xEF\xBF\xBD alarm");
    EXPECT_EQ(request->args["options"]["body"], "x\xEF\xBF\xBD");

    // postMessage's text inside an emit: escaped once more, read back as the page wrote it.
    auto emit = parse_page_request(
        R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"shell://to-native","payload":"{\"title\":\"\\ud800\"}"}})");
    ASSERT_TRUE(emit.ok()) << emit.error().message;
    EXPECT_EQ(emit->args["payload"], R"({"title":"\ud800"})");
}

struct AnswerCase {
    platform::Result<platform::Json> outcome;
    std::string deliveries;
    std::string text;
};

TEST(PageRequests, AnswersCarryTheWholeOutcomeAndTheDeliveries) {
    using namespace std::string_literals;
    using platform::Json;
    const std::vector<AnswerCase> cases = {
        {Json("0.1.6"), "", R"(["ok","0.1.6",[]])"},
        {Json(nullptr), R"([7,{"event":"e","payload":1,"id":3}])", R"(["ok",null,[[7,{"event":"e","payload":1,"id":3}]]])"},
        {Json{{"width", 1280}}, "", R"(["ok",{"width":1280},[]])"},
        {platform::make_error("Command plugin:app|version\0evil not allowed by ACL"s), "",
         R"(["error","Command plugin:app|version\u0000evil not allowed by ACL",[]])"},
        {platform::make_error("invalid event name \"a\nb\""), "[1,{}],[2,{}]",
         R"(["error","invalid event name \"a\nb\"",[[1,{}],[2,{}]]])"},
        {platform::make_error("bad \xFF byte"), "", "[\"error\",\"bad \xEF\xBF\xBD byte\",[]]"},
    };
    for (const auto& c : cases) {
        std::string text = platform::detail::page_answer_text(c.outcome, c.deliveries);
        EXPECT_EQ(text, c.text);
        // Read back, the error is the whole text again, NUL and all.
        auto read = platform::parse_json(text);
        ASSERT_TRUE(read) << text;
        if (!c.outcome.ok() && c.outcome.error().message.find('\xFF') == std::string::npos) {
            EXPECT_EQ((*read)[1].get<std::string>(), c.outcome.error().message);
        }
    }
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
