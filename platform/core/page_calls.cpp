// The platform's native page commands, behind the permission gate.
#include "platform_core/page_calls.hpp"

#include <functional>
#include <limits>
#include <map>

#include "platform/app.hpp"
#include "platform_core/state.hpp"

namespace platform::detail {
namespace {

using CommandFn = std::function<Result<Json>(AppState&, const PageCallSource&, const Json& args)>;

Error bad_argument(std::string_view command, std::string_view what) {
    return make_error("invalid arguments for " + std::string(command) + ": " + std::string(what));
}

// A whole number from 0 up, however the JSON reader stored it.
template <class T>
std::optional<T> unsigned_arg(const Json& value) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) return value.get<T>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(value.get<std::int64_t>()) <= std::numeric_limits<T>::max())
        return static_cast<T>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> string_arg(const Json& args, std::string_view name) {
    const Json& value = json_member(args, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

EventTarget parse_target(const Json& value) {
    if (value.is_string()) return EventTarget::window(value.get<std::string>());
    const Json& kind = json_member(value, "kind");
    const Json& label = json_member(value, "label");
    std::string label_text = label.is_string() ? label.get<std::string>() : std::string();
    if (kind == "App") return EventTarget::app();
    if (kind == "Window" || kind == "WebviewWindow") return EventTarget::window(label_text);
    if (kind == "Webview") return EventTarget::webview(label_text);
    return EventTarget::any();
}

// The window that a window command acts on: the one named in "label", or the caller's.
Result<std::shared_ptr<WindowState>> target_window(AppState& app, const PageCallSource& source, const Json& args) {
    if (auto label = string_arg(args, "label")) {
        auto window = app.window(*label);
        if (!window) return make_error("window \"" + *label + "\" not found");
        return window;
    }
    return source.window;
}

template <class Fn>
CommandFn window_command(Fn fn) {
    return [fn](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
        auto window = target_window(app, source, args);
        if (!window) return window.error();
        if (!(*window)->backend) return make_error("window \"" + (*window)->label + "\" is closed");
        return fn(*(*window)->backend);
    };
}

Result<Json> from_status(const Status& status) {
    if (!status) return status.error();
    return Json(nullptr);
}

const std::map<std::string, CommandFn, std::less<>>& native_commands() {
    static const std::map<std::string, CommandFn, std::less<>> commands = {
        // Events.
        {"plugin:event|listen",
         [](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             auto handler = unsigned_arg<std::uint64_t>(json_member(args, "handler"));
             if (!event) return bad_argument("plugin:event|listen", "\"event\" must be a string");
             if (!handler) return bad_argument("plugin:event|listen", "\"handler\" must be a callback id");
             auto id = app.events.listen_page(*event, parse_target(json_member(args, "target")), source.window,
                                              source.document, *handler);
             if (!id) return id.error();
             return Json(*id);
         }},
        {"plugin:event|unlisten",
         [](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             auto id = unsigned_arg<ListenerId>(json_member(args, "eventId"));
             if (!event || !id)
                 return bad_argument("plugin:event|unlisten", "\"event\" and \"eventId\" are required");
             app.events.unlisten_page(*source.window, *event, *id);
             return Json(nullptr);
         }},
        {"plugin:event|emit",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             if (!event) return bad_argument("plugin:event|emit", "\"event\" must be a string");
             return from_status(app.events.emit(EventTarget::any(), *event, json_member(args, "payload")));
         }},
        {"plugin:event|emit_to",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             if (!event) return bad_argument("plugin:event|emit_to", "\"event\" must be a string");
             return from_status(
                 app.events.emit(parse_target(json_member(args, "target")), *event, json_member(args, "payload")));
         }},
        // The application.
        {"plugin:app|name",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return Json(app.context.package.name); }},
        {"plugin:app|version",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> {
             return Json(app.context.package.version.to_string());
         }},
        {"plugin:app|identifier",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return Json(app.context.config.identifier); }},
        // The deep-link service.
        {"plugin:deep-link|get_current",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> {
             if (!app.current_deep_link) return Json(nullptr);
             return Json::array({*app.current_deep_link});
         }},
        // Windows.
        {"plugin:window|show", window_command([](WindowBackend& w) { return from_status(w.show()); })},
        {"plugin:window|set_focus", window_command([](WindowBackend& w) { return from_status(w.focus()); })},
        {"plugin:window|title", window_command([](WindowBackend& w) -> Result<Json> { return Json(w.title()); })},
        {"plugin:window|is_visible", window_command([](WindowBackend& w) -> Result<Json> { return Json(w.is_visible()); })},
        {"plugin:window|is_focused", window_command([](WindowBackend& w) -> Result<Json> { return Json(w.is_focused()); })},
        {"plugin:window|is_minimized",
         window_command([](WindowBackend& w) -> Result<Json> { return Json(w.is_minimized()); })},
        {"plugin:window|inner_size",
         window_command([](WindowBackend& w) -> Result<Json> {
             auto [width, height] = w.inner_size();
             return Json{{"width", width}, {"height", height}};
         })},
        {"plugin:window|scale_factor",
         window_command([](WindowBackend& w) -> Result<Json> { return Json(w.scale_factor()); })},
        // Notifications: this platform's notifications need no permission.
        {"plugin:notification|is_permission_granted",
         [](AppState&, const PageCallSource&, const Json&) -> Result<Json> { return Json(true); }},
        {"plugin:notification|request_permission",
         [](AppState&, const PageCallSource&, const Json&) -> Result<Json> { return Json("granted"); }},
        {"plugin:notification|permission_state",
         [](AppState&, const PageCallSource&, const Json&) -> Result<Json> { return Json("granted"); }},
        {"plugin:notification|check_permissions",
         [](AppState&, const PageCallSource&, const Json&) -> Result<Json> { return Json("granted"); }},
        {"plugin:notification|notify",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             const Json& options = json_member(args, "options");
             if (!options.is_object()) return bad_argument("plugin:notification|notify", "\"options\" must be an object");
             NotificationData data;
             if (auto title = string_arg(options, "title")) data.title = *title;
             if (auto body = string_arg(options, "body")) data.body = *body;
             if (auto sound = string_arg(options, "sound")) data.sound = *sound;
             if (!data.title) data.title = app.context.config.product_name;
             return from_status(app.backend->show_notification(data));
         }},
        // The opener (no grant names it in this program, but the service serves it).
        {"plugin:opener|open_url",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto url = string_arg(args, "url");
             if (!url) return bad_argument("plugin:opener|open_url", "\"url\" must be a string");
             auto with = string_arg(args, "with");
             return from_status(app.backend->open_with_system(*url, with ? std::optional<std::string_view>(*with) : std::nullopt));
         }},
        {"plugin:opener|open_path",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto path = string_arg(args, "path");
             if (!path || path->empty() || (*path)[0] != '/')
                 return bad_argument("plugin:opener|open_path", "\"path\" must be an absolute path");
             auto with = string_arg(args, "with");
             return from_status(app.backend->open_with_system(
                 "file://" + utf8_percent_encode(*path, PercentEncodeSet::Path),
                 with ? std::optional<std::string_view>(*with) : std::nullopt));
         }},
    };
    return commands;
}

std::string_view window_label_of(const PageCallSource& source) { return source.window ? std::string_view(source.window->label) : std::string_view{}; }

}  // namespace

Result<Json> invoke_page_command(const std::shared_ptr<AppState>& app, const PageCallSource& source,
                                 std::string_view command, const Json& args) {
    if (!app->context.authority) return make_error(acl_refusal_text(command));
    PageCall call{command, window_label_of(source), window_label_of(source), source.caller};
    GateDecision decision = app->context.authority->judge(call);
    switch (decision.kind) {
        case GateDecision::Kind::Refused:
            return make_error(acl_refusal_text(command));
        case GateDecision::Kind::PassedUntested:
            // The application's own command handler: this application defines none.
            return make_error("unknown command " + std::string(command));
        case GateDecision::Kind::Admitted:
            break;
    }
    const auto& commands = native_commands();
    auto it = commands.find(command);
    if (it == commands.end()) return make_error("Command " + std::string(command) + " is not supported on this platform");
    return it->second(*app, source, args);
}

}  // namespace platform::detail
