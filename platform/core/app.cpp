// The application API's handles, on top of the runtime's backends.
#include <atomic>

#include "platform/app.hpp"
#include "platform/fatal.hpp"
#include "platform_core/runtime.hpp"
#include "platform_core/state.hpp"

namespace platform {
namespace {

// Builds the error that window methods return once the window's backend has been released.
Error window_gone(const std::string& label) { return make_error("window \"" + label + "\" is closed"); }

}  // namespace

// --- Plugins and builder ----------------------------------------------------------

std::string_view Plugin::name() const {
    switch (kind) {
        case Kind::SingleInstance: return "single-instance";
        case Kind::Notification: return "notification";
        case Kind::DeepLink: return "deep-link";
        case Kind::Opener: return "opener";
    }
    // Reached only if kind holds a value outside the four enumerators handled by the switch.
    return "unknown";
}

// Returns a pointer to the first plugin of that kind, or nullptr. The pointer stays valid only
// while the vector is neither modified nor destroyed.
const Plugin* find_plugin(const std::vector<Plugin>& plugins, Plugin::Kind kind) {
    for (const auto& plugin : plugins)
        if (plugin.kind == kind) return &plugin;
    return nullptr;
}

Plugin single_instance_plugin(SecondInstanceCallback on_second_instance) {
    // The third field carries intercept_links. Only opener_plugin can set it to true, and every
    // other factory passes false.
    return Plugin{Plugin::Kind::SingleInstance, std::move(on_second_instance), false};
}
Plugin notification_plugin() { return Plugin{Plugin::Kind::Notification, nullptr, false}; }
Plugin deep_link_plugin() { return Plugin{Plugin::Kind::DeepLink, nullptr, false}; }
Plugin opener_plugin(bool intercept_links) { return Plugin{Plugin::Kind::Opener, nullptr, intercept_links}; }

AppBuilder new_app_builder() { return AppBuilder{}; }

// The builder and context are handed on to the process-wide runtime, which runs the application.
Status run_app(AppBuilder builder, AppContext context) {
    return detail::runtime().run_app(std::move(builder), std::move(context));
}

// --- Notifications and opener -------------------------------------------------------

Status Notification::show_notification() && {
    // A missing notification service ends the program rather than returning an error. The method
    // is rvalue-qualified, so the Notification is consumed.
    if (!app_->has_service(Plugin::Kind::Notification))
        fatal_error("the notification service is not registered with the application");
    return app_->notifications.show_native(*app_, data_);
}

Status OpenerService::open_with_system(std::string_view url, std::optional<std::string_view> program) const {
    // Hands the URL and optional program straight to the application backend.
    return app_->backend->open_with_system(url, program);
}

// --- Windows ------------------------------------------------------------------

const std::string& ShellWindow::label() const { return state_->label; }

Status ShellWindow::show_window() const {
    // A null backend means the window has been closed. The call then returns an error instead of
    // reaching a released window.
    if (!state_->backend) return window_gone(state_->label);
    return state_->backend->show();
}

Status ShellWindow::focus_window() const {
    if (!state_->backend) return window_gone(state_->label);
    return state_->backend->focus();
}

Status ShellWindow::request_attention(AttentionKind kind) const {
    if (!state_->backend) return window_gone(state_->label);
    return state_->backend->request_attention(kind);
}

const std::string& Webview::label() const { return state_->label; }

NotificationService Webview::notification_service() const {
    // The state holds only a weak reference to the application, so the application may already be
    // gone. That case is fatal.
    auto app = state_->app.lock();
    if (!app) fatal_error("the web view's application has ended");
    return ApplicationHandle(app).notification_service();
}

WindowBuilder::WindowBuilder(std::shared_ptr<detail::AppState> app, std::string label, Url url) : app_(std::move(app)) {
    options_.label = std::move(label);
    options_.url = std::move(url);
}

// Refuses a label already in use, registers the window state and then asks the backend to create
// the window. If creation fails, the registration is removed again so the label can be reused.
Result<ShellWindow> WindowBuilder::build_window() && {
    {
        std::lock_guard lock(app_->windows_mutex);
        // Checks the label under the lock. A duplicate returns an error before any state is built.
        if (app_->windows.contains(options_.label))
            return make_error("a window with the label \"" + options_.label + "\" already exists");
    }
    auto window = std::make_shared<detail::WindowState>();
    window->label = options_.label;
    window->app = app_;
    window->download_handler = options_.download_handler;
    // Registered before it is created, so that the page's first calls find it.
    {
        std::lock_guard lock(app_->windows_mutex);
        app_->windows.emplace(window->label, window);
    }
    // The backend receives the already registered state together with the builder's options.
    auto backend = app_->backend->create_window(window, options_);
    if (!backend) {
        std::lock_guard lock(app_->windows_mutex);
        // Undoes the registration so that a failed build leaves no entry under the label.
        app_->windows.erase(window->label);
        return backend.error();
    }
    // The backend is attached only after it was created successfully. Until then show_window and
    // similar calls report that the window is closed.
    window->backend = std::move(*backend);
    return ShellWindow(window);
}

// --- Menus and tray -----------------------------------------------------------------

const std::string& MenuItem::id() const { return state_->id; }
const std::string& MenuItem::text() const { return state_->text; }
bool MenuItem::enabled() const { return state_->enabled; }
const std::optional<std::string>& MenuItem::accelerator() const { return state_->accelerator; }

const std::vector<MenuItem>& Menu::items() const { return state_->items; }

TrayBuilder new_tray_builder() {
    // The counter is shared by every builder across threads, so each tray gets a distinct id. The
    // first one is "tray-1".
    static std::atomic<std::uint64_t> next_id{1};
    TrayBuilder builder;
    builder.options_.id = "tray-" + std::to_string(next_id.fetch_add(1));
    return builder;
}

void TrayBuilder::set_tray_icon(RgbaImage image) {
    // An empty image or one whose pixel data does not fit its size is not an error. It clears any
    // icon set earlier, so the tray is built without one.
    if (image.width() == 0 || image.height() == 0 || !image.has_consistent_size()) {
        options_.icon.reset();
        return;
    }
    options_.icon = std::move(image);
}

Result<TrayIcon> TrayBuilder::build_tray(const ApplicationHandle& app) && {
    auto& state = *app.state();
    // The menu handler is registered only if the backend created the tray. On failure the handler
    // is dropped with the builder.
    if (auto status = state.backend->create_tray(options_); !status) return status.error();
    if (options_.menu_handler) {
        std::lock_guard lock(state.menu_handlers_mutex);
        // Handlers accumulate. dispatch_menu_event calls every registered handler for every menu
        // id, so each tray's handler also sees events from other menus.
        state.menu_handlers.push_back(std::move(options_.menu_handler));
    }
    return TrayIcon(options_.id);
}

// --- The application handle ---------------------------------------------------------

std::optional<ShellWindow> ApplicationHandle::find_window(std::string_view label) const {
    // Looks the label up under the windows mutex. An unknown or closed label gives nullopt.
    auto window = state_->window(label);
    if (!window) return std::nullopt;
    return ShellWindow(std::move(window));
}

WindowBuilder ApplicationHandle::new_window_builder(std::string label, Url url) const {
    return WindowBuilder(state_, std::move(label), std::move(url));
}

Result<ListenerId> ApplicationHandle::listen_event(std::string name, EventTarget target, EventCallback listener) const {
    // The backend is told about the event name before the listener is registered with the event
    // hub.
    state_->backend->native_listener_added(name);
    return state_->events.listen_native(std::move(name), std::move(target), std::move(listener));
}

void ApplicationHandle::unlisten_event(ListenerId id) const { state_->events.unlisten(id); }

Status ApplicationHandle::emit_event(std::string_view name, const Json& payload) const {
    state_->backend->event_emitted(name);
    // Delivers to any target. emit_event_to below limits delivery to the given target.
    return state_->events.emit(EventTarget::any(), name, payload);
}

Status ApplicationHandle::emit_event_to(const EventTarget& target, std::string_view name, const Json& payload) const {
    state_->backend->event_emitted(name);
    return state_->events.emit(target, name, payload);
}

Result<MenuItem> ApplicationHandle::new_menu_item(std::string id, std::string text, bool enabled,
                                                  std::optional<std::string> accelerator) const {
    auto item = std::make_shared<detail::MenuItemState>();
    item->id = std::move(id);
    item->text = std::move(text);
    item->enabled = enabled;
    item->accelerator = std::move(accelerator);
    // If the backend refuses the item, its state is discarded and the error is returned.
    if (auto status = state_->backend->create_menu_item(*item); !status) return status.error();
    return MenuItem(std::move(item));
}

Result<Menu> ApplicationHandle::new_menu(std::vector<MenuItem> items) const {
    auto menu = std::make_shared<detail::MenuState>();
    menu->items = std::move(items);
    // The menu keeps the item handles it was given, so items are shared with any other menu that
    // holds them.
    if (auto status = state_->backend->create_menu(*menu); !status) return status.error();
    return Menu(std::move(menu));
}

// Returns a copy of the context's optional icon, which is empty when no default icon was
// configured.
std::optional<RgbaImage> ApplicationHandle::app_default_icon() const { return state_->context.default_window_icon; }

const ShellConfig& ApplicationHandle::config() const { return state_->context.config; }
const PackageMetadata& ApplicationHandle::package() const { return state_->context.package; }

// Passes the exit code to the backend.
void ApplicationHandle::exit_app(int code) const { state_->backend->exit_app(code); }

}  // namespace platform
