#include "src/deep_links.hpp"

#include <optional>

#include "config/app_context.hpp"
#include "platform/json.hpp"
#include "src/bridge/page_bridge.hpp"

namespace quellmarch {
namespace {

constexpr std::string_view kDeepLinkPrefix = "quellmarch://";

}  // namespace

std::string deep_link_message(std::string_view link) {
    // The link as a JSON string: quotation marks and reverse solidi escaped, and
    // control characters too (a tab or a line break left raw would make the whole
    // message unreadable for the page); every other byte unchanged.
    std::string message = R"({"kind":"deep-link","url":)";
    message += platform::to_json_text(platform::Json(std::string(link)));
    message += '}';
    return message;
}

void forward_deep_links(const platform::ApplicationHandle& app, const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (!arg.starts_with(kDeepLinkPrefix)) continue;
        (void)app.emit_event(bridge::kToWebEvent, platform::Json(deep_link_message(arg)));
    }
}

void on_second_instance(const platform::ApplicationHandle& app, std::vector<std::string> args, std::string) {
    if (std::optional<platform::ShellWindow> window = app.find_window(config::kMainWindowLabel)) {
        (void)window->show_window();
        (void)window->focus_window();
    }
    forward_deep_links(app, args);
}

}  // namespace quellmarch
