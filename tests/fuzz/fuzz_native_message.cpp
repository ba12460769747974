// The page's messages to the shell: the payload of "shell://to-native" as the
// shell's own listener receives it, handled on the in-memory runtime with the
// program's services and window "main". Whatever the page sends, at most one
// notification or one link comes of it: a notification with a title of 1 to 120
// scalar values and a body of at most 300, UTF-8 both, the sound "IM", "Call" or
// none, and the attention request only for "Call"; a link only with an allowed
// scheme.
// Input: a payload as the platform delivers it (a JSON text, normally one string
// literal) when it begins with a quotation mark or JSON white space; otherwise the
// page's message text itself, which is delivered as a JSON string as the platform
// would.
#include <algorithm>

#include "fuzz_application.hpp"
#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/testing/in_memory.hpp"
#include "platform/text.hpp"
#include "src/bridge/native_messages.hpp"
#include "src/bridge/page_bridge.hpp"

namespace {

using platform::testing::InMemoryRuntime;

// The program's services, for a page on the web application's own origin.
fuzz::InMemoryApplication application("https://app.quellmarch.io/", 256, [](platform::AppBuilder& builder) {
    builder.add_plugin(platform::notification_plugin());
    builder.add_plugin(platform::opener_plugin(true));
});

std::size_t scalar_values(std::string_view text) { return platform::decode_utf8(text).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), data ? size : 0);
    const bool as_delivered = !input.empty() && std::string_view("\" \t\r\n").find(input[0]) != std::string_view::npos;
    const std::string payload =
        as_delivered ? std::string(input) : platform::to_json_text(platform::Json(platform::lossy_utf8(input)));

    const platform::ApplicationHandle& app = application.get();
    InMemoryRuntime& runtime = InMemoryRuntime::instance();
    const std::size_t notifications_before = runtime.notifications().size();
    const std::size_t opened_before = runtime.opened_urls().size();
    const std::size_t log_before = runtime.log().size();

    quellmarch::bridge::NativeMessageListener listener(app);
    listener(platform::Event{payload, 1});

    const auto notifications = runtime.notifications();
    const auto opened = runtime.opened_urls();
    const auto log = runtime.log();
    const std::size_t shown = notifications.size() - notifications_before;
    const std::size_t opened_now = opened.size() - opened_before;
    fuzz::check(shown + opened_now <= 1, "one message does one thing at most");
    const bool attention = std::find(log.begin() + static_cast<std::ptrdiff_t>(log_before), log.end(),
                                     "attention main critical") != log.end();
    if (shown == 1) {
        const platform::NotificationData& n = notifications.back();
        fuzz::check(n.title && !n.title->empty() && scalar_values(*n.title) <= 120, "a title of 1 to 120");
        fuzz::check(n.body && scalar_values(*n.body) <= 300, "a body of at most 300");
        fuzz::check(platform::is_valid_utf8(*n.title) && platform::is_valid_utf8(*n.body), "title and body are UTF-8");
        fuzz::check(!n.sound || *n.sound == "IM" || *n.sound == "Call", "the sound is IM, Call or none");
        fuzz::check(attention == (n.sound == "Call"), "attention for a call alone");
    } else {
        fuzz::check(!attention, "no attention without a notification");
    }
    if (opened_now == 1) {
        fuzz::check(quellmarch::bridge::is_allowed_external_url(opened.back()), "only allowed links open");
    }
    return 0;
}
