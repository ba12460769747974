// The in-memory runtime: runs an application without a display, records every
// request that the application makes of the platform, and lets a test play the
// page, the user and the system. One instance per process; reset() between tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/origins.hpp"

namespace platform::testing {

// Operations that a test can make fail once (the next call fails with the error).
enum class Fault {
    ThreadSpawn,
    WindowBuild,
    TrayBuild,
    MenuItem,
    Menu,
    NotificationShow,
    WindowShow,
    WindowFocus,
    WindowAttention,
    OpenWithSystem,
};

// What one event delivered to a page listener looked like.
struct PageDelivery {
    std::uint64_t handler_id;
    Json event_object;  // {"event": name, "payload": value, "id": listener id}
};

// The simulated web view of one window: its current document, what was
// delivered to it, and the page's own calls.
class FakePage {
public:
    // The document currently shown (a new one after each navigation or reload).
    std::uint64_t document() const { return document_; }
    const Url& url() const { return url_; }

    // The page calls a platform command; the caller context follows the page's URL
    // (local for the platform's asset origin) unless given.
    Result<Json> invoke(std::string_view command, const Json& args);
    Result<Json> invoke_as(std::string_view command, const Json& args, const CallerContext& caller);

    // The page's event API: listen registers a handler of this document (whose
    // deliveries land in deliveries()), emit sends a page value.
    Result<ListenerId> listen(std::string_view event, std::uint64_t handler_id);
    Status emit(std::string_view event, const Json& payload);

    // Starts a new document (reload or navigation); earlier registrations end.
    void reload();
    void navigate(const Url& url);

    // Deliveries to the current document, in order.
    std::vector<PageDelivery> deliveries() const;

private:
    friend class InMemoryRuntime;
    friend class FakeWindowBackend;
    friend class FakeAppBackend;
    std::shared_ptr<detail::WindowState> window_;
    std::uint64_t document_ = 1;
    Url url_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, PageDelivery>> deliveries_;  // (document, delivery)
};

// What the runtime knows of one window.
struct WindowRecord {
    WindowBuilder::Options options;
    bool visible = true;
    bool minimized = false;
    bool focused = false;  // the active window
    bool closed = false;
    std::vector<AttentionKind> attention_requests;  // carried out (not ignored) requests
    int show_calls = 0;
    int focus_calls = 0;
};

// One notification that the program showed, as the desktop got it.
struct ShownNotification {
    std::uint64_t token;  // names it in the program's later requests and the desktop's reports
    NotificationData data;
    std::optional<std::uint64_t> replaces;
};

struct TrayRecord {
    std::string id;
    std::optional<RgbaImage> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, std::string>> menu_items;  // (id, text)
    std::vector<bool> items_enabled;
    bool has_menu_handler = false;
    bool menu_on_left_click = true;
};

class InMemoryRuntime {
public:
    static InMemoryRuntime& instance();

    // Forgets every application, record, fault and setting.
    void reset();

    // --- The system --------------------------------------------------------------
    void set_command_line(std::vector<std::string> args);
    void fail_next(Fault fault, std::string error);

    // --- What the program asked for ------------------------------------------------
    // A log of requests in order ("plugin single-instance", "setup", "listen shell://to-native",
    // "tray tray-1", "window main", "emit shell://to-web", "notify", "attention main", "open <url>",
    // "show main", "focus main", "exit 0", …).
    std::vector<std::string> log() const;
    std::vector<std::string> plugin_names() const;
    bool ran_app() const;
    std::vector<NotificationData> notifications() const;
    std::vector<ShownNotification> shown_notifications() const;
    // The notifications that the program took off the desktop, in order.
    std::vector<std::uint64_t> closed_notifications() const;
    std::vector<std::string> opened_urls() const;
    std::vector<TrayRecord> trays() const;
    std::optional<int> exit_code() const;
    std::optional<WindowRecord> window_record(std::string_view label) const;

    // --- Driving -------------------------------------------------------------------
    // The running application (after run_app).
    std::optional<ApplicationHandle> app() const;
    // Runs an application like run_app, with a setup hook that may be empty.
    Status start(AppBuilder builder, AppContext context);

    FakePage& page(std::string_view label);
    // The window's state as the window manager would change it.
    void set_window_state(std::string_view label, bool visible, bool minimized, bool focused);
    // The user closes the window; the application ends (exit code 0) when it was the last.
    void close_window(std::string_view label);

    // The user chooses a menu item (of any of the application's menus).
    void choose_menu_item(std::string_view id);
    // A later launch hands over its arguments and working directory.
    void launch_second_instance(std::vector<std::string> args, std::string cwd);
    // The web view of the window asks to start a download (the URL text is parsed
    // as the platform does; unparsable: cancelled without a call). Returns whether it
    // proceeds, with the destination as the handler left it.
    bool request_download(std::string_view label, std::string_view url, std::filesystem::path& destination);
    // The download finished; false when the URL does not parse (not reported).
    bool finish_download(std::string_view label, std::string_view url, std::optional<std::filesystem::path> path,
                         bool success);

    // The notification server closes a notification (the user dismissed it, it
    // expired), or the user chooses one of its actions.
    void server_closes_notification(std::uint64_t token);
    void invoke_notification_action(std::uint64_t token, std::string action_id);
    // The package that the program was installed from, as the runtime reports it.
    void set_bundle_type(std::optional<std::string> type);

    // --- Time ------------------------------------------------------------------------
    // The wall clock starts at a fixed moment and moves only when a test moves it;
    // timers run on a clock of their own, which a change of the wall clock leaves
    // alone (as a system's monotonic clock, which also stands still while it sleeps).
    std::chrono::system_clock::time_point wall_clock() const;
    // Sets the wall clock (the user or the network did, or the system woke up).
    void set_wall_clock(std::chrono::system_clock::time_point time);
    // Time passes: both clocks move on, and each timer that comes due fires, in
    // order, at its time.
    void advance_clock(std::chrono::milliseconds duration);
    std::size_t timer_count() const;

    // --- For the runtime's own backends ----------------------------------------------
    std::optional<Error> take_fault(Fault fault);
    void record(std::string entry);

    struct State;

private:
    friend class FakeWindowBackend;
    friend class FakeAppBackend;
    friend class InMemoryProcessRuntime;
    InMemoryRuntime();
    std::unique_ptr<State> state_;
};

}  // namespace platform::testing
