// The Linux runtime's application: GTK 3's main loop as the event loop, one
// WebKitGTK web view per window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "page_channel.hpp"
#include "platform_core/runtime.hpp"
#include "platform_core/state.hpp"

namespace platform::gtk {

// Owns a GObject reference.
template <class T>
class GRef {
public:
    GRef() = default;
    explicit GRef(T* object) : object_(object) {}  // takes over a reference
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GRef& operator=(GRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~GRef() { reset(); }
    void reset() {
        if (object_) g_object_unref(object_);
        object_ = nullptr;
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Runs fn on the event-loop (main) thread and waits for it; at once when already there.
void run_on_loop(const std::function<void()>& fn);
bool on_loop_thread();

class GtkApp;
class DesktopNotifier;
class SingleInstance;
class StatusNotifierTray;

// One window: a GtkWindow holding a WebKitWebView.
class GtkWindowBackend final : public detail::WindowBackend {
public:
    GtkWindowBackend(GtkApp& app, std::shared_ptr<detail::WindowState> state, const WindowBuilder::Options& options);
    ~GtkWindowBackend() override;

    Status show() override;
    Status focus() override;
    Status request_attention(AttentionKind kind) override;
    std::string title() const override;
    bool is_visible() const override;
    bool is_focused() const override;
    bool is_minimized() const override;
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override;
    double scale_factor() const override;
    void deliver_to_page(std::uint64_t document, std::uint64_t handler_id, const Json& event_object) override;

    WebKitWebView* web_view() const { return web_view_; }
    GtkWindow* window() const { return window_; }
    const std::shared_ptr<detail::WindowState> state() const { return state_.lock(); }

private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_active_changed(GObject* object, GParamSpec* spec, gpointer self);
    static void on_uri_changed(GObject* object, GParamSpec* spec, gpointer self);

    GtkApp& app_;
    std::weak_ptr<detail::WindowState> state_;
    std::string label_;
    GtkWindow* window_ = nullptr;      // owned by GTK until destroyed
    WebKitWebView* web_view_ = nullptr;
    bool destroyed_ = false;
    bool minimized_ = false;
    std::uint64_t document_ = 0;  // the main frame's current document
    std::unique_ptr<PageChannel> channel_;
};

class GtkApp final : public detail::AppBackend {
public:
    GtkApp();
    ~GtkApp() override;

    Result<std::unique_ptr<detail::WindowBackend>> create_window(const std::shared_ptr<detail::WindowState>& window,
                                                                 const WindowBuilder::Options& options) override;
    Status create_tray(const TrayBuilder::Options& options) override;
    Status show_notification(detail::NotificationToken token, const NotificationData& data,
                             std::optional<detail::NotificationToken> replaces) override;
    void close_notification(detail::NotificationToken token) override;
    detail::TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel_timer(detail::TimerId id) override;
    bool supports_multiple_windows() const override { return true; }
    std::optional<std::string> bundle_type() const override;
    Status open_with_system(std::string_view url, std::optional<std::string_view> program) override;
    void exit_app(int code) override;

    // Builds the application, runs the setup hook and the loop; returns the exit code.
    int run(AppBuilder builder, AppContext context);

    const std::shared_ptr<detail::AppState>& state() const { return state_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    // The scripts every main-frame document gets after the runtime's internal
    // scripts and before the window's own: the services', then the page API.
    const std::vector<std::string>& platform_scripts() const { return platform_scripts_; }

    void window_destroyed(const std::string& label);
    // The window whose web view this is, or nothing.
    std::shared_ptr<detail::WindowState> window_of(WebKitWebView* web_view) const;
    // This process's claim to be the application's running instance: it serves
    // later launches once the application runs.
    void set_single_instance(std::unique_ptr<SingleInstance> claim);

private:
    void prepare_web_context();
    void start_services();

    std::shared_ptr<detail::AppState> state_;
    std::unique_ptr<SingleInstance> single_instance_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::vector<std::unique_ptr<StatusNotifierTray>> trays_;
    GRef<WebKitWebContext> web_context_;
    std::vector<std::string> platform_scripts_;
    std::mutex timers_mutex_;
    std::set<guint> timers_;  // the timer sources not yet fired or cancelled
    int exit_code_ = 0;
    bool exiting_ = false;
};

}  // namespace platform::gtk
