/*
 * Turns the page's JSON messages into native actions. handle_native_message parses the text, reads
 * its string "kind" and passes the message to notify or open_external; any other kind, or a
 * missing kind, does nothing. notify needs a non-empty title, cuts the title and body to their
 * limits, and turns the "message" and "call" sounds into the platform's sound names. A "call" also
 * asks the main window for critical attention. open_external hands a URL to the system only when
 * is_allowed_external_url accepts it.
 */
#include "src/bridge/native_messages.hpp"

#include <array>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace quellmarch::bridge {
namespace {

// Lengths in Unicode scalar values.
constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kBodyLimit = 300;

// Gives nullopt unless the member is a JSON string; an empty string is returned as it is.
std::optional<std::string> string_member(const platform::Json& message, std::string_view name) {
    const platform::Json& value = platform::json_member(message, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

void notify(const platform::ApplicationHandle& app, const platform::Json& message) {
    std::optional<std::string> title = string_member(message, "title");
    if (!title || title->empty()) return;
    std::string body = string_member(message, "body").value_or(std::string());
    // The default "none" matches neither sound below, so no sound is set.
    std::string sound = string_member(message, "sound").value_or("none");

    platform::Notification notification = app.notification_service().new_notification();
    notification.set_notification_title(platform::take_chars(*title, kTitleLimit));
    notification.set_notification_body(platform::take_chars(body, kBodyLimit));
    if (sound == "message") notification.set_notification_sound("IM");
    if (sound == "call") notification.set_notification_sound("Call");
    (void)std::move(notification).show_notification();

    // A call asks for the user's attention whether or not the notification showed.
    if (sound != "call") return;
    if (std::optional<platform::ShellWindow> window = app.find_window(config::kMainWindowLabel))
        (void)window->request_attention(platform::AttentionKind::Critical);
}

void open_external(const platform::ApplicationHandle& app, const platform::Json& message) {
    std::optional<std::string> url = string_member(message, "url");
    if (!url || !is_allowed_external_url(*url)) return;
    (void)app.opener_service().open_with_system(*url);
}

}  // namespace

void handle_native_message(const platform::ApplicationHandle& app, std::string_view text) {
    std::optional<platform::Json> message = platform::parse_json(text);
    if (!message) return;
    std::optional<std::string> kind = string_member(*message, "kind");
    if (!kind) return;
    if (*kind == "notify") {
        notify(app, *message);
    } else if (*kind == "screen-share-mode") {
        // Accepted, and has no effect.
        (void)platform::json_member(*message, "mode");
    } else if (*kind == "open-external") {
        open_external(app, *message);
    }
}

bool is_allowed_external_url(std::string_view url) {
    // An empty URL has no scheme and is refused before the slice below.
    if (url.empty()) return false;
    // Only the longest scheme's length can matter.
    std::string lowered(url.substr(0, 7));
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::array<std::string_view, 3> kAllowedSchemes = {"http:", "https:", "mailto:"};
    for (std::string_view scheme : kAllowedSchemes)
        if (lowered.starts_with(scheme)) return true;
    return false;
}

}  // namespace quellmarch::bridge
