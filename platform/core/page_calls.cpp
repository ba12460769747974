// The platform's native page commands, behind the permission gate.
#include "platform_core/page_calls.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/app.hpp"
#include "platform_core/notification_options.hpp"
#include "platform_core/state.hpp"

namespace platform::detail {
namespace {

using CommandFn = std::function<Result<Json>(AppState&, const PageCallSource&, const Json& args)>;

// Builds the error text that every argument check shares, e.g. "invalid arguments for
// plugin:event|emit: \"event\" must be a string".
Error bad_argument(std::string_view command, std::string_view what) {
    return make_error("invalid arguments for " + std::string(command) + ": " + std::string(what));
}

// A whole number from 0 up, however the JSON reader stored it.
template <class T>
std::optional<T> unsigned_arg(const Json& value) {
    // An unsigned value is taken only if it fits T: for a 32-bit T, 5000000000 is refused, and so
    // are fractions, strings and every other kind of value.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<T>::max()) return value.get<T>();
    // A value stored as a signed integer counts only when it is zero or more and fits T, so -1
    // gives no value rather than a huge unsigned number.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(value.get<std::int64_t>()) <= std::numeric_limits<T>::max())
        return static_cast<T>(value.get<std::int64_t>());
    return std::nullopt;
}

// Any value of "name" that is not a JSON string, such as a number or null, gives no value, so each
// caller can report its own message.
std::optional<std::string> string_arg(const Json& args, std::string_view name) {
    const Json& value = json_member(args, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// A bare string names a window by its label; an object picks its kind from "kind", and its label
// defaults to empty when "label" is not a string.
EventTarget parse_target(const Json& value) {
    if (value.is_string()) return EventTarget::window(value.get<std::string>());
    const Json& kind = json_member(value, "kind");
    const Json& label = json_member(value, "label");
    std::string label_text = label.is_string() ? label.get<std::string>() : std::string();
    if (kind == "App") return EventTarget::app();
    if (kind == "Window" || kind == "WebviewWindow") return EventTarget::window(label_text);
    if (kind == "Webview") return EventTarget::webview(label_text);
    // A missing or unrecognised "kind" matches every target rather than failing the call.
    return EventTarget::any();
}

// The window that a window command acts on: the one named in "label", or the caller's.
Result<std::shared_ptr<WindowState>> target_window(AppState& app, const PageCallSource& source, const Json& args) {
    // Only a string "label" selects another window; a label of any other type falls back to the
    // caller's window.
    if (auto label = string_arg(args, "label")) {
        auto window = app.window(*label);
        if (!window) return make_error("window \"" + *label + "\" not found");
        return window;
    }
    return source.window;
}

// Wraps an action on one window's backend so that each window command shares the same lookup and
// the same two failures: an unknown label, or a window that has no backend.
template <class Fn>
CommandFn window_command(Fn fn) {
    return [fn](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
        auto window = target_window(app, source, args);
        if (!window) return window.error();
        if (!(*window)->backend) return make_error("window \"" + (*window)->label + "\" is closed");
        // The action sees only the backend, never the arguments, so window commands take no input
        // besides "label".
        return fn(*(*window)->backend);
    };
}

// Turns a success into JSON null for the page and passes a failure on as the call's error.
Result<Json> from_status(const Status& status) {
    if (!status) return status.error();
    return Json(nullptr);
}

// A channel that the page passes for a service's events: its JSON form
// "__CHANNEL__:<id>", or the id itself.
std::optional<std::uint64_t> channel_arg(const Json& value) {
    // Both "__CHANNEL__:42" and 42 give channel 42; "42", "__CHANNEL__:" and "__CHANNEL__:4x" give
    // none.
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!value.is_string()) return unsigned_arg<std::uint64_t>(value);
    std::string_view text = value.get_ref<const std::string&>();
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    // At most 19 digits are taken, so the largest accepted text, nineteen nines, still fits in 64
    // bits and std::stoull cannot throw for being out of range.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoull(std::string(text));
}

// Registers a page channel for one of a service's events (any event when none are named).
CommandFn listener_command(std::string_view command, std::string plugin, std::vector<std::string> events) {
    // The command name, plugin and list of allowed events are copied into the closure, so one
    // factory serves both the app and the notification services.
    return [command, plugin, events](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
        auto event = string_arg(args, "event");
        if (!event) return bad_argument(command, "\"event\" must be a string");
        // An empty list accepts any event name; otherwise the error lists the allowed names, e.g.
        // "\"event\" must be one of \"notification\", \"actionPerformed\"".
        if (!events.empty() && std::find(events.begin(), events.end(), *event) == events.end()) {
            std::string known;
            for (const auto& name : events) known += (known.empty() ? "\"" : ", \"") + name + "\"";
            return bad_argument(command, "\"event\" must be one of " + known);
        }
        auto channel = channel_arg(json_member(args, "handler"));
        if (!channel) return bad_argument(command, "\"handler\" must be a channel");
        if (!source.window) return make_error("the call comes from no window");
        // The listener is kept per plugin, event, window and document, with the channel the page
        // will receive events on.
        app.plugin_listeners.add(plugin, *event, source.window, source.document, *channel);
        return Json(nullptr);
    };
}

// "notify" and "show": one notification from its "options".
CommandFn show_command(std::string_view command) {
    return [command](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
        // The options are read under the path "options", which becomes part of any error text it
        // reports.
        auto request = read_notification_options(json_member(args, "options"), "options");
        if (!request) return bad_argument(command, request.error().message);
        // The request is checked against the application's state before anything is submitted, so
        // a refused request never reaches the notification service.
        if (Status checked = app.notifications.check(app, *request); !checked)
            return bad_argument(command, checked.error().message);
        return from_status(app.notifications.submit(app, std::move(*request)));
    };
}

// The table is built once, on the first call, and shared afterwards; std::less<> lets a
// string_view be looked up without building a std::string.
const std::map<std::string, CommandFn, std::less<>>& native_commands() {
    static const std::map<std::string, CommandFn, std::less<>> commands = {
        // Events.
        {"plugin:event|listen",
         [](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             // Unlike the service listeners, this handler is a plain callback id, not a channel.
             auto handler = unsigned_arg<std::uint64_t>(json_member(args, "handler"));
             if (!event) return bad_argument("plugin:event|listen", "\"event\" must be a string");
             if (!handler) return bad_argument("plugin:event|listen", "\"handler\" must be a callback id");
             // The new listener's id goes back to the page, which passes it as "eventId" to
             // unlisten later.
             auto id = app.events.listen_page(*event, parse_target(json_member(args, "target")), source.window,
                                              source.document, *handler);
             if (!id) return id.error();
             return Json(*id);
         }},
        {"plugin:event|unlisten",
         [](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
             auto event = string_arg(args, "event");
             // Both the event name and the id from listen are needed; either one missing or of the
             // wrong type refuses the call.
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
             // Plain emit always goes to every target; emit_to below reads the target from
             // "target".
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
             // The version is returned as its text form, not as separate numbers.
             return Json(app.context.package.version.to_string());
         }},
        {"plugin:app|identifier",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return Json(app.context.config.identifier); }},
        // The platform is built with the program: its version is the program's build's.
        {"plugin:app|host_version",
         [](AppState&, const PageCallSource&, const Json&) -> Result<Json> { return Json(PLATFORM_VERSION); }},
        {"plugin:app|supports_multiple_windows",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> {
             // The answer comes from the backend, so it can differ between desktops.
             return Json(app.backend->supports_multiple_windows());
         }},
        {"plugin:app|bundle_type",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> {
             // A backend that reports no bundle type gives JSON null to the page.
             auto type = app.backend->bundle_type();
             return type ? Json(*type) : Json(nullptr);
         }},
        // This desktop sends no application events; the listeners are kept all the same.
        {"plugin:app|register_listener", listener_command("plugin:app|register_listener", "app", {})},
        {"plugin:app|remove_listener",
         [](AppState& app, const PageCallSource& source, const Json& args) -> Result<Json> {
             constexpr std::string_view command = "plugin:app|remove_listener";
             auto event = string_arg(args, "event");
             if (!event) return bad_argument(command, "\"event\" must be a string");
             // Removal names its channel by "channelId", whereas registering uses "handler"; both
             // accept the same two channel forms.
             auto channel = channel_arg(json_member(args, "channelId"));
             if (!channel) return bad_argument(command, "\"channelId\" must be a channel id");
             // A call from no window removes nothing and still succeeds.
             if (source.window) app.plugin_listeners.remove("app", *event, *source.window, *channel);
             return Json(nullptr);
         }},
        // The deep-link service.
        {"plugin:deep-link|get_current",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> {
             // The current deep link, when there is one, comes back as a one-element list; with
             // none the page receives null.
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
             // The size is returned as an object, e.g. {"width": 800, "height": 600}.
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
        {"plugin:notification|notify", show_command("plugin:notification|notify")},
        {"plugin:notification|show", show_command("plugin:notification|show")},
        {"plugin:notification|batch",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // The whole list is rejected on its first bad entry, so a partly valid batch shows
             // nothing.
             constexpr std::string_view command = "plugin:notification|batch";
             // An absent or non-list "notifications" is refused, while an empty list shows nothing
             // and succeeds.
             const Json& list = json_member(args, "notifications");
             if (!list.is_array()) return bad_argument(command, "\"notifications\" must be a list of notification options");
             // Every one is read and checked before any is shown.
             std::vector<NotificationRequest> requests;
             std::unordered_set<NotificationId> given;
             for (std::size_t i = 0; i < list.size(); ++i) {
                 // Each entry is read under its own path, so an error in the third entry names
                 // "notifications[2]".
                 auto request = read_notification_options(list[i], "notifications[" + std::to_string(i) + "]");
                 if (!request) return bad_argument(command, request.error().message);
                 if (Status checked = app.notifications.check(app, *request); !checked)
                     return bad_argument(command, checked.error().message);
                 // Every id that an entry gives itself is collected before any submission starts.
                 if (request->id) given.insert(*request->id);
                 requests.push_back(std::move(*request));
             }
             // A notification without an id never takes one that another of the
             // list names, whether that one comes before or after it: it would
             // replace it, or be replaced by it.
             Status first;
             for (auto& request : requests) {
                 // Each submission receives the full set of given ids so that ids it picks itself
                 // stay clear of them.
                 Status status = app.notifications.submit(app, std::move(request), given);
                 // Only the first failure is kept; the remaining notifications are still
                 // submitted.
                 if (!status && first) first = status;
             }
             // The batch reports null when all succeeded, or the first failure's error.
             return from_status(first);
         }},
        {"plugin:notification|get_active",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return app.notifications.active(); }},
        {"plugin:notification|remove_active",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // Removal and cancel read the same "notifications" list of ids, and any malformed
             // entry refuses the whole call.
             auto ids = read_notification_ids(json_member(args, "notifications"), "notifications");
             if (!ids) return bad_argument("plugin:notification|remove_active", ids.error().message);
             app.notifications.remove_active(app, *ids);
             return Json(nullptr);
         }},
        {"plugin:notification|get_pending",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return app.notifications.pending(); }},
        {"plugin:notification|cancel",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto ids = read_notification_ids(json_member(args, "notifications"), "notifications");
             if (!ids) return bad_argument("plugin:notification|cancel", ids.error().message);
             app.notifications.cancel(app, *ids);
             return Json(nullptr);
         }},
        {"plugin:notification|create_channel",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // The channel's members are the arguments themselves.
             auto channel = read_channel(args, "");
             // Errors from reading the channel are reported as this command's argument errors.
             if (!channel) return bad_argument("plugin:notification|create_channel", channel.error().message);
             app.notifications.create_channel(std::move(*channel));
             return Json(nullptr);
         }},
        {"plugin:notification|delete_channel",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // Deleting needs only the channel's string "id".
             auto id = string_arg(args, "id");
             if (!id) return bad_argument("plugin:notification|delete_channel", "\"id\" must be a string");
             app.notifications.delete_channel(*id);
             return Json(nullptr);
         }},
        {"plugin:notification|list_channels",
         [](AppState& app, const PageCallSource&, const Json&) -> Result<Json> { return app.notifications.channels(); }},
        {"plugin:notification|register_action_types",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // The action types are read from "types" and handed over whole, after every one has
             // been read.
             auto types = read_action_types(json_member(args, "types"), "types");
             if (!types) return bad_argument("plugin:notification|register_action_types", types.error().message);
             app.notifications.register_action_types(std::move(*types));
             return Json(nullptr);
         }},
        {"plugin:notification|register_listener",
         listener_command("plugin:notification|register_listener", "notification", {"notification", "actionPerformed"})},
        // The opener (no grant names it in this program, but the service serves it).
        {"plugin:opener|open_url",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             // The URL is passed on as given; only its type is checked here.
             auto url = string_arg(args, "url");
             if (!url) return bad_argument("plugin:opener|open_url", "\"url\" must be a string");
             auto with = string_arg(args, "with");
             // "with" names the program to open it with; when absent or not a string, the choice
             // is left to the system.
             return from_status(app.backend->open_with_system(*url, with ? std::optional<std::string_view>(*with) : std::nullopt));
         }},
        {"plugin:opener|open_path",
         [](AppState& app, const PageCallSource&, const Json& args) -> Result<Json> {
             auto path = string_arg(args, "path");
             // Only a path starting with '/' is accepted, so an empty or relative path is refused.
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

// Calls that come from no window are judged with an empty label.
std::string_view window_label_of(const PageCallSource& source) { return source.window ? std::string_view(source.window->label) : std::string_view{}; }

}  // namespace

// Runs one command from a page: the permission gate judges it first, and only an admitted command
// is looked up in the native table and run.
Result<Json> invoke_page_command(const std::shared_ptr<AppState>& app, const PageCallSource& source,
                                 std::string_view command, const Json& args) {
    // Without an authority every command is refused, with the same text as a refusal by the gate.
    if (!app->context.authority) return make_error(acl_refusal_text(command));
    // The caller's window label is passed twice, once for each label the gate's call carries,
    // together with the caller.
    PageCall call{command, window_label_of(source), window_label_of(source), source.caller};
    GateDecision decision = app->context.authority->judge(call);
    switch (decision.kind) {
        case GateDecision::Kind::Refused:
            return make_error(acl_refusal_text(command));
        // A call that passes the gate without a test would go to the application's own handler, so
        // it is reported as an unknown command.
        case GateDecision::Kind::PassedUntested:
            // The application's own command handler: this application defines none.
            return make_error("unknown command " + std::string(command));
        case GateDecision::Kind::Admitted:
            break;
    }
    const auto& commands = native_commands();
    auto it = commands.find(command);
    // A command the gate admits but the table lacks gets its own message, separate from both a
    // refusal and an unknown command.
    if (it == commands.end()) return make_error("Command " + std::string(command) + " is not supported on this platform");
    // The handler gets the application state itself, not the shared pointer, and its result or
    // error goes straight back to the page.
    return it->second(*app, source, args);
}

}  // namespace platform::detail
