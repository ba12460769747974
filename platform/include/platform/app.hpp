// The application API: builder and services, the running application's handle,
// windows and web views, events, tray and menus, notifications, the opener and
// downloads. Both runtimes (the Linux one and the in-memory one) implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/context.hpp"
#include "platform/image.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform {

namespace detail {
struct AppState;
struct WindowState;
struct MenuItemState;
struct MenuState;
}  // namespace detail

class ApplicationHandle;

// --- Events -----------------------------------------------------------------------

using ListenerId = std::uint32_t;

// Which listeners an event is meant for, or which emits a listener hears.
struct EventTarget {
    enum class Kind { Any, App, Window, Webview };
    Kind kind = Kind::Any;
    std::string label;

    static EventTarget any() { return {Kind::Any, {}}; }
    static EventTarget app() { return {Kind::App, {}}; }
    static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
    static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// What a native listener receives: the compact JSON text of the payload.
struct Event {
    std::string payload;
    ListenerId id = 0;
};

using EventCallback = std::function<void(Event)>;

// Every character a letter or digit (Unicode alphabetic or numeric) or one of
// "-", "/", ":", "_"; the empty name passes.
bool is_valid_event_name(std::string_view name);

// --- Notifications ------------------------------------------------------------------

// A button of a notification: the id that comes back when it is chosen, and its label.
struct NotificationAction {
    std::string id;
    std::string title;
    friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

enum class NotificationUrgency { Low, Normal, Critical };

// Texts may hold any bytes, NUL included: a runtime passes them with their
// lengths and makes them fit what the desktop can carry.
struct NotificationData {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;  // "IM", "Call", or none: silent
    std::vector<NotificationAction> actions;
    std::optional<NotificationUrgency> urgency;  // none: the desktop's default
    friend bool operator==(const NotificationData&, const NotificationData&) = default;
};

class Notification {
public:
    void set_notification_title(std::string title) { data_.title = std::move(title); }
    void set_notification_body(std::string body) { data_.body = std::move(body); }
    void set_notification_sound(std::string sound) { data_.sound = std::move(sound); }
    const NotificationData& data() const { return data_; }
    // Shows it as a desktop notification without waiting for it to appear.
    Status show_notification() &&;

private:
    friend class NotificationService;
    explicit Notification(std::shared_ptr<detail::AppState> app) : app_(std::move(app)) {}
    std::shared_ptr<detail::AppState> app_;
    NotificationData data_;
};

class NotificationService {
public:
    Notification new_notification() const { return Notification(app_); }

private:
    friend class ApplicationHandle;
    explicit NotificationService(std::shared_ptr<detail::AppState> app) : app_(std::move(app)) {}
    std::shared_ptr<detail::AppState> app_;
};

// --- Opener -----------------------------------------------------------------------

class OpenerService {
public:
    // Opens the URL with the system's default handler (or the named program); returns
    // once the system has accepted or refused it. Nothing goes through a shell.
    Status open_with_system(std::string_view url, std::optional<std::string_view> program = std::nullopt) const;

private:
    friend class ApplicationHandle;
    explicit OpenerService(std::shared_ptr<detail::AppState> app) : app_(std::move(app)) {}
    std::shared_ptr<detail::AppState> app_;
};

// --- Windows, web views, downloads ---------------------------------------------------

enum class AttentionKind { Critical, Informational };

// A handle to one window with its web view, found by label.
class ShellWindow {
public:
    const std::string& label() const;
    // Makes the window visible.
    Status show_window() const;
    // Foreground and keyboard focus, only when visible, not minimised and not
    // already in the foreground; never restores a minimised window.
    Status focus_window() const;
    // Asks for the user's attention until the window is focused; nothing when it
    // already is the active, unminimised window.
    Status request_attention(AttentionKind kind) const;

    explicit ShellWindow(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}
    const std::shared_ptr<detail::WindowState>& state() const { return state_; }

private:
    std::shared_ptr<detail::WindowState> state_;
};

// The web view in which a download happens.
class Webview {
public:
    const std::string& label() const;
    // The notification service of the application that the web view belongs to.
    NotificationService notification_service() const;

    explicit Webview(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::WindowState> state_;
};

struct DownloadRequest {
    Url url;                               // parsed by parse_url before the call
    std::filesystem::path& destination;    // proposed by the platform; the handler may change it
};

struct DownloadFinish {
    Url url;
    std::optional<std::filesystem::path> path;
    bool success = false;
};

using DownloadEvent = std::variant<DownloadRequest, DownloadFinish>;

// Called for every request (true lets it proceed, false cancels it) and every
// finish (the result is not used) of the web view's downloads, from any thread.
using DownloadCallback = std::function<bool(const Webview&, DownloadEvent&)>;

struct InitScript {
    std::string source;
    bool main_frame_only = true;
    friend bool operator==(const InitScript&, const InitScript&) = default;
};

// The description of a window with a web view on an external URL.
class WindowBuilder {
public:
    void set_window_title(std::string title) { options_.title = std::move(title); }
    void set_window_inner_size(double width, double height) {
        options_.inner_width = width;
        options_.inner_height = height;
    }
    // Runs at the start of every new document of the main frame, in the order added,
    // after the platform's own page scripts and before the document's scripts.
    void add_init_script(std::string source, bool main_frame_only) {
        options_.init_scripts.push_back({std::move(source), main_frame_only});
    }
    void set_drag_drop_enabled(bool enabled) { options_.drag_drop_enabled = enabled; }
    void set_download_handler(DownloadCallback handler) {
        options_.download_handler = std::make_shared<DownloadCallback>(std::move(handler));
    }
    // Creates the window on the event-loop thread, registers it under its label and
    // starts loading its URL.
    Result<ShellWindow> build_window() &&;

    struct Options {
        std::string label;
        Url url;
        std::string title;
        double inner_width = 800;
        double inner_height = 600;
        std::vector<InitScript> init_scripts;
        bool drag_drop_enabled = true;
        std::shared_ptr<DownloadCallback> download_handler;
    };
    const Options& options() const { return options_; }

private:
    friend class ApplicationHandle;
    WindowBuilder(std::shared_ptr<detail::AppState> app, std::string label, Url url);
    std::shared_ptr<detail::AppState> app_;
    Options options_;
};

// --- Menus and tray ---------------------------------------------------------------

class MenuItem {
public:
    const std::string& id() const;
    const std::string& text() const;
    bool enabled() const;
    const std::optional<std::string>& accelerator() const;

    explicit MenuItem(std::shared_ptr<detail::MenuItemState> state) : state_(std::move(state)) {}
    const std::shared_ptr<detail::MenuItemState>& state() const { return state_; }

private:
    std::shared_ptr<detail::MenuItemState> state_;
};

class Menu {
public:
    const std::vector<MenuItem>& items() const;

    explicit Menu(std::shared_ptr<detail::MenuState> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<detail::MenuState> state_;
};

// The id text of the chosen menu item.
struct MenuEvent {
    std::string id;
};

using MenuEventCallback = std::function<void(const ApplicationHandle&, MenuEvent)>;

class TrayIcon {
public:
    const std::string& id() const { return id_; }
    explicit TrayIcon(std::string id) : id_(std::move(id)) {}

private:
    std::string id_;
};

class TrayBuilder {
public:
    // An image whose byte count is not four times width times height is dropped.
    void set_tray_icon(RgbaImage image);
    void set_tray_tooltip(std::string tooltip) { options_.tooltip = std::move(tooltip); }
    void set_tray_menu(Menu menu) { options_.menu = std::move(menu); }
    void set_tray_menu_handler(MenuEventCallback handler) { options_.menu_handler = std::move(handler); }
    // Creates the icon on the event-loop thread; the application keeps it.
    Result<TrayIcon> build_tray(const ApplicationHandle& app) &&;

    struct Options {
        std::string id;
        std::optional<RgbaImage> icon;
        std::optional<std::string> tooltip;
        std::optional<std::string> title;
        std::optional<Menu> menu;
        MenuEventCallback menu_handler;
        bool menu_on_left_click = true;
    };
    const Options& options() const { return options_; }

private:
    friend TrayBuilder new_tray_builder();
    Options options_;
};

// A tray description with a generated id and the defaults: no image, tooltip,
// title, menu or handlers, and both mouse buttons opening the menu.
TrayBuilder new_tray_builder();

// --- The running application ------------------------------------------------------

// The platform's cloneable handle to the running application.
class ApplicationHandle {
public:
    explicit ApplicationHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

    std::optional<ShellWindow> find_window(std::string_view label) const;
    WindowBuilder new_window_builder(std::string label, Url url) const;

    // Native listeners hear every emit of the name that reaches the target.
    Result<ListenerId> listen_event(std::string name, EventTarget target, EventCallback listener) const;
    void unlisten_event(ListenerId id) const;
    // Emits to every native listener of the name and every page listener registered
    // at this moment, in every web view; nothing is kept for later listeners.
    Status emit_event(std::string_view name, const Json& payload) const;
    Status emit_event_to(const EventTarget& target, std::string_view name, const Json& payload) const;

    NotificationService notification_service() const { return NotificationService(state_); }
    OpenerService opener_service() const { return OpenerService(state_); }

    Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator) const;
    Result<Menu> new_menu(std::vector<MenuItem> items) const;
    std::optional<RgbaImage> app_default_icon() const;

    const ShellConfig& config() const;
    const PackageMetadata& package() const;

    // Ends the event loop; the process exits with the code.
    void exit_app(int code) const;

    const std::shared_ptr<detail::AppState>& state() const { return state_; }

private:
    std::shared_ptr<detail::AppState> state_;
};

// --- Building and running -------------------------------------------------------------

using SetupCallback = std::function<Status(ApplicationHandle&)>;
using SecondInstanceCallback =
    std::function<void(const ApplicationHandle&, std::vector<std::string> args, std::string cwd)>;

// A platform service to add to the builder.
struct Plugin {
    enum class Kind { SingleInstance, Notification, DeepLink, Opener };
    Kind kind;
    SecondInstanceCallback on_second_instance;  // single instance
    bool intercept_links = false;               // opener: the page link interception script

    std::string_view name() const;
};

// The first service of the kind among those added, or none.
const Plugin* find_plugin(const std::vector<Plugin>& plugins, Plugin::Kind kind);

Plugin single_instance_plugin(SecondInstanceCallback on_second_instance);
Plugin notification_plugin();
Plugin deep_link_plugin();
Plugin opener_plugin(bool intercept_links);

class AppBuilder {
public:
    AppBuilder& add_plugin(Plugin plugin) {
        plugins_.push_back(std::move(plugin));
        return *this;
    }
    // Replaces (and releases) any earlier setup callback.
    AppBuilder& set_setup_hook(SetupCallback hook) {
        setup_hook_ = std::move(hook);
        return *this;
    }
    const std::vector<Plugin>& plugins() const { return plugins_; }
    const SetupCallback& setup_hook() const { return setup_hook_; }
    SetupCallback take_setup_hook() { return std::exchange(setup_hook_, nullptr); }

private:
    std::vector<Plugin> plugins_;
    SetupCallback setup_hook_;
};

AppBuilder new_app_builder();

// Builds the application (starting its services) and runs the event loop on the
// calling thread. The loop ends the process with the application's exit code; an
// error is returned only when building fails. (The in-memory runtime returns after
// the setup step, so that a test can drive the application.)
Status run_app(AppBuilder builder, AppContext context);

// --- Process ---------------------------------------------------------------------

// The process's own command line, program path first. An argument that is not
// valid UTF-8 is a fatal stop.
std::vector<std::string> command_line_args();

// The variable's value, or an error when it is absent or not valid UTF-8.
Result<std::string> read_env_var(std::string_view name);

// A thread with a name and a stack reservation of its own, whose body may end in a
// fatal stop: join() gives the body's result, or nothing when it stopped.
class NamedThread {
public:
    NamedThread(NamedThread&&) noexcept = default;
    NamedThread& operator=(NamedThread&&) noexcept = default;
    ~NamedThread();
    // Waits for the end; false when the body ended in a fatal stop.
    bool join();

    struct Impl;
    explicit NamedThread(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size, std::function<void()> body);

}  // namespace platform
