// The state behind the application API's handles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform_core/event_hub.hpp"
#include "platform_core/notification_center.hpp"
#include "platform_core/runtime.hpp"

namespace platform::detail {

struct WindowState {
    std::string label;  // the window's label, also its web view's label
    std::weak_ptr<AppState> app;
    std::shared_ptr<DownloadCallback> download_handler;
    std::unique_ptr<WindowBackend> backend;  // set once the window exists
};

struct MenuItemState {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct MenuState {
    std::vector<MenuItem> items;
};

// Always made by build_application, owned by shared pointers (timers and the
// runtime's reports hold weak ones).
struct AppState : std::enable_shared_from_this<AppState> {
    AppContext context;
    AppBackend* backend = nullptr;
    std::vector<Plugin> plugins;  // the services, in the order they were added
    EventHub events;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows;

    std::mutex menu_handlers_mutex;
    std::vector<MenuEventCallback> menu_handlers;

    // The deep-link service's current link, set once while the application is built.
    std::optional<std::string> current_deep_link;

    // The notification service's state, and the page's listeners of the services'
    // own events (the notification service's and the application's).
    NotificationCenter notifications;
    PluginListeners plugin_listeners;

    bool has_service(Plugin::Kind kind) const;
    std::shared_ptr<WindowState> window(std::string_view label);
};

// Builds the application state from the builder's services and the context
// (the deep-link service reads the command line here).
std::shared_ptr<AppState> build_application(AppBackend& backend, const AppBuilder& builder, AppContext context);

// Calls the setup hook once; an error ends the program with
// "Failed to setup app: error encountered during setup hook: <error>".
void run_setup_hook(const std::shared_ptr<AppState>& app, SetupCallback hook);

// Calls every application-wide menu handler with the event, one after the other.
void dispatch_menu_event(const std::shared_ptr<AppState>& app, const std::string& id);

// Forgets a window that has been closed; true when it was the last one.
bool forget_window(AppState& app, std::string_view label);

}  // namespace platform::detail
