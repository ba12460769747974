// What a runtime (the Linux one or the in-memory one) implements beneath the
// application API. Only platform code includes this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace platform::detail {

struct MenuItemState;
struct MenuState;

using NotificationToken = std::uint64_t;
using TimerId = std::uint64_t;

// One native window with its web view.
class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    virtual Status show() = 0;
    virtual Status focus() = 0;
    virtual Status request_attention(AttentionKind kind) = 0;

    virtual std::string title() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_minimized() const = 0;
    // Inner size in physical pixels, and the display scale.
    virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
    virtual double scale_factor() const = 0;

    // Calls the page callback handler_id in the main-frame document `document`
    // (if that is still the current one) with the event object.
    virtual void deliver_to_page(std::uint64_t document, std::uint64_t handler_id, const Json& event_object) = 0;
};

// The application-wide services a runtime provides.
class AppBackend {
public:
    virtual ~AppBackend() = default;

    virtual Result<std::unique_ptr<WindowBackend>> create_window(const std::shared_ptr<WindowState>& window,
                                                                 const WindowBuilder::Options& options) = 0;
    // Menu items and menus are plain data until a tray shows them; a runtime may
    // still refuse one.
    virtual Status create_menu_item(const MenuItemState&) { return {}; }
    virtual Status create_menu(const MenuState&) { return {}; }
    virtual Status create_tray(const TrayBuilder::Options& options) = 0;
    // Notifications. The token names one notification in later requests and in
    // the runtime's reports (NotificationCenter::closed and action_invoked); a
    // notification that replaces an earlier one names that one's token. Showing
    // never waits for the desktop: a notification that fails later is reported
    // closed.
    virtual Status show_notification(NotificationToken token, const NotificationData& data,
                                     std::optional<NotificationToken> replaces) = 0;
    // Takes it off the desktop; a token that is no longer shown is ignored.
    virtual void close_notification(NotificationToken token) = 0;
    // Timers for notifications held until their time: fire runs once on the event
    // loop after the delay, unless cancelled first.
    virtual std::chrono::system_clock::time_point wall_clock() const { return std::chrono::system_clock::now(); }
    virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel_timer(TimerId id) = 0;

    // What the application commands tell the page about the runtime.
    virtual bool supports_multiple_windows() const = 0;
    // The kind of package the running program was installed from ("deb"), or none.
    virtual std::optional<std::string> bundle_type() const = 0;
    virtual Status open_with_system(std::string_view url, std::optional<std::string_view> program) = 0;
    // Told of the application's own event requests (not the page's); a runtime may log them.
    virtual void native_listener_added(std::string_view /*name*/) {}
    virtual void event_emitted(std::string_view /*name*/) {}
    // Ends the event loop; the process exits with the code.
    virtual void exit_app(int code) = 0;
};

// The process-wide runtime, chosen when the program is linked.
class Runtime {
public:
    virtual ~Runtime() = default;

    // The raw command line, program path first (bytes as the system gave them).
    virtual std::vector<std::string> raw_command_line();
    // Starts a thread; the default is a real system thread.
    virtual Result<NamedThread> spawn_thread(std::string name, std::size_t stack_size, std::function<void()> body);

    virtual Status run_app(AppBuilder builder, AppContext context) = 0;
};

// Defined by the runtime library the program links.
Runtime& runtime();

// A real system thread with a name and a stack size (what Runtime::spawn_thread does by default).
Result<NamedThread> spawn_system_thread(std::string name, std::size_t stack_size, std::function<void()> body);

}  // namespace platform::detail
