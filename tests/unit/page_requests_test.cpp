#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform_core/page_requests.hpp"

namespace {

using platform::detail::check_page_request_token;
using platform::detail::kForeignPageCallText;
using platform::detail::parse_page_request;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(PageRequests, DecodesCommandAndArguments) {
    auto request = parse_page_request(
        R"({"token":"t0","cmd":"plugin:event|emit","args":{"event":"shell://to-native","payload":"{\"a\":\"\\\\\"}"}})",
        "t0");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->command, "plugin:event|emit");
    EXPECT_EQ(request->args["payload"], "{\"a\":\"\\\\\"}");

    auto without_args = parse_page_request(R"({"token":"t0","cmd":"plugin:app|version"})", "t0");
    ASSERT_TRUE(without_args.ok());
    EXPECT_TRUE(without_args->args.is_object());
    EXPECT_TRUE(without_args->args.empty());
}

// JSON.stringify writes a page string's lone surrogate as its escape; the call is
// read with U+FFFD in its place, as the engine converts such strings to UTF-8.
TEST(PageRequests, ALoneSurrogateInTheArgumentsReadsAsTheReplacementCharacter) {
    auto request = parse_page_request(
        R"({"token":"t","cmd":"plugin:notification|notify","args":{"options":{"title":"\ud800 alarm","body":"x\udfff"}}})",
        "t");
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request->args["options"]["title"], "\xEF\xBF\xBD alarm");
    EXPECT_EQ(request->args["options"]["body"], "x\xEF\xBF\xBD");

    // postMessage's text inside an emit: escaped once more, read back as the page wrote it.
    auto emit = parse_page_request(
        R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"shell://to-native","payload":"{\"title\":\"\\ud800\"}"}})",
        "t");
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
    for (const auto& text : texts) EXPECT_FALSE(parse_page_request(text, "t").ok()) << text;
}

std::string nested_payload(std::size_t depth, char open, char close) {
    return R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(depth, open) +
           std::string(depth, close) + "}}";
}

TEST(PageRequests, BoundsNestingOfTheArguments) {
    using platform::detail::kMaxPageRequestDepth;
    // The payload sits two levels down; the limit counts from the arguments' values.
    EXPECT_TRUE(parse_page_request(nested_payload(kMaxPageRequestDepth - 1, '[', ']'), "t").ok());
    EXPECT_FALSE(parse_page_request(nested_payload(kMaxPageRequestDepth + 1, '[', ']'), "t").ok());
    EXPECT_FALSE(parse_page_request(nested_payload(200000, '[', ']'), "t").ok());
    // Brackets inside strings are text, not nesting.
    std::string text = R"({"token":"t","cmd":"plugin:event|emit","args":{"payload":")" +
                       std::string(2000, '[') + R"(\"[["}})";
    EXPECT_TRUE(parse_page_request(text, "t").ok());
}

TEST(PageRequests, BoundsTheLengthOfACall) {
    using platform::detail::kMaxPageRequestBytes;
    std::string head = R"({"token":"t","cmd":"plugin:event|emit","args":{"payload":")";
    std::string tail = R"("}})";
    std::string at_limit = head + std::string(kMaxPageRequestBytes - head.size() - tail.size(), 'x') + tail;
    EXPECT_TRUE(parse_page_request(at_limit, "t").ok());
    std::string over = head + std::string(kMaxPageRequestBytes - head.size() - tail.size() + 1, 'x') + tail;
    auto refused = parse_page_request(over, "t");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "page call too large");
}

// Calls whose text after the token is refused when read, each for its own reason.
struct BadPayloadCase {
    std::string after_token;  // the text after {"token":"<token>"
    std::string refusal;      // with the current token
};

std::vector<BadPayloadCase> bad_payloads() {
    using platform::detail::kMaxPageRequestBytes;
    using platform::detail::kMaxPageRequestDepth;
    return {
        {R"(,"cmd":"plugin:app|version"} trailing)", "malformed page call"},
        {R"(,"cmd":"plugin:app|version","args":{"payload":)" + std::string(kMaxPageRequestDepth + 8, '[') +
             std::string(kMaxPageRequestDepth + 8, ']') + "}}",
         "page call nested too deeply"},
        {R"(,"cmd":"plugin:app|version","args":{"payload":")" + std::string(kMaxPageRequestBytes, 'x') + R"("}})",
         "page call too large"},
        {R"(,"cmd":"plugin:app|version","args":[1]})", "malformed page call: \"args\" must be an object"},
    };
}

// The token decides first: a call without the current one is refused as such,
// whatever follows it; only with the current token is the rest read (and refused
// for its own fault).
TEST(PageRequests, ACallWithoutTheCurrentTokenIsRefusedBeforeTheRestIsRead) {
    const std::string current(kToken);
    std::string upper = current;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::pair<std::string, std::string>> tokens = {
        // {the token written in the call, the current token}
        {"", current},
        {"0123456789abcdef0123456789abcdee", current},  // the last character differs
        {"1123456789abcdef0123456789abcdef", current},  // the first character differs
        {current.substr(0, 31), current},               // shorter
        {current + "0", current},                       // longer
        {upper, current},                               // in capitals
        {R"(\u0030123456789abcdef0123456789abcdef)", current},  // the same token, one character escaped
        {"", ""},                                                // no current document: nothing passes
        {"x", ""},
    };
    for (const BadPayloadCase& payload : bad_payloads()) {
        const std::string with_current = R"({"token":")" + current + "\"" + payload.after_token;
        auto read = parse_page_request(with_current, current);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, payload.refusal);
        for (const auto& [written, expected] : tokens) {
            const std::string text = R"({"token":")" + written + "\"" + payload.after_token;
            auto refused = parse_page_request(text, expected);
            ASSERT_FALSE(refused.ok()) << written;
            EXPECT_EQ(refused.error().message, kForeignPageCallText) << written << " / " << payload.refusal;
        }
    }
}

// The token is found at one place only, the start of the text, as the page bridge
// writes it: elsewhere, or written otherwise, the call is malformed, however right
// its token.
TEST(PageRequests, TheTokenStandsAtTheStartOfTheText) {
    const std::string token(kToken);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"token":")" + token + R"(","cmd":"plugin:app|version"})", ""},
        {R"({"token":")" + token + R"(","cmd":"plugin:app|version","args":{}})", ""},
        {R"({"cmd":"plugin:app|version","token":")" + token + R"("})", "malformed page call"},
        {R"({ "token":")" + token + R"(","cmd":"plugin:app|version"})", "malformed page call"},
        {R"({"token": ")" + token + R"(","cmd":"plugin:app|version"})", "malformed page call"},
        {R"( {"token":")" + token + R"(","cmd":"plugin:app|version"})", "malformed page call"},
        {"", "malformed page call"},
        {"not a call", "malformed page call"},
        {R"({"token":)", "malformed page call"},
        {R"({"token":")", std::string(kForeignPageCallText)},
        {R"({"token":")" + token, std::string(kForeignPageCallText)},
        // The token alone is not yet a call.
        {R"({"token":")" + token + R"(")", "malformed page call"},
    };
    for (const auto& [text, refusal] : cases) {
        auto read = parse_page_request(text, token);
        if (refusal.empty()) {
            ASSERT_TRUE(read.ok()) << text << ": " << read.error().message;
            EXPECT_EQ(read->command, "plugin:app|version");
        } else {
            ASSERT_FALSE(read.ok()) << text;
            EXPECT_EQ(read.error().message, refusal) << text;
        }
    }
}

// Memory that ends in a page that cannot be read: a text placed right before it
// and said to be longer reaches into it, so reading past the text's start crashes.
class GuardedText {
public:
    GuardedText() {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        base_ = static_cast<char*>(memory);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedText() {
        if (base_) munmap(base_, 2 * page_);
    }
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    bool ready() const { return base_ != nullptr; }
    // `readable` in the last bytes before the guard page, as the start of a text
    // of `claimed` bytes.
    std::string_view place(std::string_view readable, std::size_t claimed) {
        char* start = base_ + page_ - readable.size();
        std::memcpy(start, readable.data(), readable.size());
        return {start, claimed};
    }

private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

// A refused call costs finding its token and no more: nothing after the token's
// place is read, however long the call says it is (here every byte after it is
// unreadable memory).
TEST(PageRequests, ARefusedCallIsNotReadPastItsToken) {
    GuardedText memory;
    ASSERT_TRUE(memory.ready());
    const std::string current(kToken);
    const std::size_t span = platform::detail::page_request_token_span(current);
    const std::size_t claimed = std::size_t{15} << 20;
    const std::vector<std::pair<std::string, std::string>> heads = {
        {R"({"token":"0123456789abcdef0123456789abcdee")", std::string(kForeignPageCallText)},
        {R"({"token":"","cmd":"plugin:event|emit","args":)", std::string(kForeignPageCallText)},
        {R"({"token":"0123456789abcdef0123456789abcdef0)", std::string(kForeignPageCallText)},
        {R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)", "malformed page call"},
    };
    for (const auto& [head, refusal] : heads) {
        ASSERT_GE(head.size(), span) << head;  // what is readable covers the token's place
        std::string_view text = memory.place(head.substr(0, span), claimed);
        platform::Status checked = check_page_request_token(text, current);
        ASSERT_FALSE(checked.ok()) << head;
        EXPECT_EQ(checked.error().message, refusal);
        auto read = parse_page_request(text, current);
        ASSERT_FALSE(read.ok()) << head;
        EXPECT_EQ(read.error().message, refusal);
    }
    // The current token alone passes the check, still without reading on.
    std::string_view carried = memory.place(R"({"token":")" + current + "\"", claimed);
    EXPECT_TRUE(check_page_request_token(carried, current).ok());
}

}  // namespace
