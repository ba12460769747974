// A page call as the runtime's page bridge carries it: the call's text read for
// the current document's token, then judged and run on the in-memory runtime for
// a page of window "main" on the development origin, with the program's real
// permission tables. Whether the call carries the token is decided by the
// token's place at the start of the text alone, and a call with any other token
// is refused as such, whatever follows it. The answer carries the whole outcome
// (an error's text to its last byte), and an event name made of ASCII is taken
// exactly when each of its characters is a letter, a digit, "-", "/", ":" or "_".
// Input: the call's text, {"token":"<kToken>","cmd": ..., "args": {...}}.
#include <string>

#include "fuzz_application.hpp"
#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/testing/in_memory.hpp"
#include "platform/text.hpp"
#include "platform_core/page_requests.hpp"

namespace {

using platform::Json;
using platform::testing::InMemoryRuntime;

// The program's services, for a page on the development origin.
fuzz::InMemoryApplication application("http://localhost:3000/", 2048, [](platform::AppBuilder& builder) {
    builder.add_plugin(platform::notification_plugin());
    builder.add_plugin(platform::deep_link_plugin());
    builder.add_plugin(platform::opener_plugin(true));
});

// An ASCII event name as the event channel must judge it: valid exactly when
// every character is a letter, a digit or one of the four marks. Nothing for a
// name with other characters (whose letters and digits are Unicode's to say).
std::optional<bool> ascii_event_name_is_valid(std::string_view name) {
    bool valid = true;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return std::nullopt;
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '/' || c == ':' || c == '_';
        valid = valid && allowed;
    }
    return valid;
}

// The current document's token, as the corpus's calls carry it, and another one.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherToken = "0123456789abcdef0123456789abcdee";

bool is_event_command(std::string_view command) {
    return command == "plugin:event|listen" || command == "plugin:event|emit" || command == "plugin:event|emit_to";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::detail::check_page_request_token;
    using platform::detail::kForeignPageCallText;
    const std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);

    // The token decides first, and from its place alone.
    const std::size_t span = platform::detail::page_request_token_span(kToken);
    const platform::Status carried = check_page_request_token(text, kToken);
    const platform::Status carried_by_head = check_page_request_token(text.substr(0, span), kToken);
    fuzz::check(carried.ok() == carried_by_head.ok() &&
                    (carried.ok() || carried.error() == carried_by_head.error()),
                "whether a call carries the token is decided by the start of its text alone");
    const std::string written = "{\"token\":\"" + std::string(kToken) + "\"";
    fuzz::check(carried.ok() == text.starts_with(written), "a call carries the token exactly when it begins with it");
    const platform::Status other = check_page_request_token(text, kOtherToken);
    fuzz::check(!(carried.ok() && other.ok()), "no call carries two tokens");
    if (carried.ok()) {
        fuzz::check(other.error().message == kForeignPageCallText, "another document's call is refused as such");
        auto foreign = platform::detail::parse_page_request(text, kOtherToken);
        fuzz::check(!foreign && foreign.error().message == kForeignPageCallText,
                    "a call with the token of another document is refused as such, whatever it holds");
    }

    platform::Result<platform::detail::PageRequest> request = platform::detail::parse_page_request(text, kToken);
    if (!carried.ok()) {
        fuzz::check(!request && request.error() == carried.error(), "a call without the token is refused as such");
    }
    if (!request) {
        const std::string answer = platform::detail::page_answer_text(request.error(), {});
        fuzz::check(platform::parse_json(answer).has_value(), "a refusal's answer is JSON");
        return 0;
    }
    fuzz::check(request->args.is_object(), "the arguments are an object");

    application.get();
    platform::Result<Json> result = InMemoryRuntime::instance().page("main").invoke(request->command, request->args);

    // The answer, as the page bridge reads it: the whole value or the whole error.
    const std::string answer = platform::detail::page_answer_text(result, "");
    std::optional<Json> read = platform::parse_json(answer);
    fuzz::check(read && read->is_array() && read->size() == 3, "an answer is a JSON array of three");
    if (result) {
        fuzz::check((*read)[0] == "ok", "a value's answer says ok");
    } else {
        fuzz::check((*read)[0] == "error", "an error's answer says error");
        const std::string& message = result.error().message;
        fuzz::check((*read)[1] == (platform::is_valid_utf8(message) ? message : platform::lossy_utf8(message)),
                    "an error's answer carries its whole text: " + fuzz::printable(message));
    }

    // The event channel's names.
    const Json& event = platform::json_member(request->args, "event");
    if (is_event_command(request->command) && event.is_string()) {
        const std::string& name = event.get_ref<const std::string&>();
        const bool refused_for_name = !result && result.error().message.starts_with("invalid event name");
        if (std::optional<bool> valid = ascii_event_name_is_valid(name)) {
            const std::string what =
                "the event name \"" + fuzz::printable(name) + "\" is judged by each of its characters";
            if (*valid) fuzz::check(!refused_for_name, what);
            else fuzz::check(!result.ok(), what);
        }
    }
    return 0;
}
