#include "gtk_app.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "asset_scheme.hpp"
#include "downloads.hpp"
#include "notifications.hpp"
#include "opener_links.hpp"
#include "platform/fatal.hpp"
#include "platform/page_api.hpp"
#include "platform_core/installed_package.hpp"
#include "platform_core/service_scripts.hpp"
#include "rendering_path.hpp"
#include "single_instance.hpp"
#include "tray.hpp"
#include "user_folders.hpp"

namespace platform::gtk {
namespace {

std::thread::id loop_thread_id;
// Where the Debian package installs the program, named after the package.
constexpr const char* kPackageBinDir = "/usr/bin";

// Finds the user's session bus before the engine's switches are set. Without
// DBUS_SESSION_BUS_ADDRESS, finding it may start one (D-Bus's X11 autolaunch runs
// dbus-launch with this process's environment), and that bus outlives the
// program, as does all it starts on demand for anyone: the accessibility bus, a
// notification server, an application that opens a link. Its address then goes
// into the environment, as a session gives it, so that this process, the
// engine's processes and the programs opened for the user reach that bus and
// start no other. Without a bus the services go without one.
void find_the_session_bus() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return;
    }
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address, TRUE);
    g_free(address);
}

class GtkRuntime final : public detail::Runtime {
public:
    Status run_app(AppBuilder builder, AppContext context) override {
        // A later launch hands over to the running instance and ends here, before
        // it opens the display or builds anything.
        std::unique_ptr<SingleInstance> claim;
        if (find_plugin(builder.plugins(), Plugin::Kind::SingleInstance)) {
            auto claimed = SingleInstance::claim(context.config.identifier, SingleInstance::own_handover());
            if (!claimed) return claimed.error();
            claim = std::move(*claimed);
        }
        // Before the toolkit and the engine start, while no other thread is at work:
        // the bus first, so that a bus started here carries none of the engine's switches.
        find_the_session_bus();
        choose_rendering_for_this_machine();
        if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open a display for GTK (is DISPLAY set?)");
        loop_thread_id = std::this_thread::get_id();
        static GtkApp app;  // lives until the process ends
        app.set_single_instance(std::move(claim));
        int code = app.run(std::move(builder), std::move(context));
        exit_process(code);
    }
};

}  // namespace

bool on_loop_thread() { return std::this_thread::get_id() == loop_thread_id; }

void run_on_loop(const std::function<void()>& fn) {
    if (on_loop_thread()) {
        fn();
        return;
    }
    struct Call {
        const std::function<void()>* fn;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    } call{&fn};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            (*c->fn)();
            std::lock_guard lock(c->mutex);
            c->done = true;
            c->done_cv.notify_one();
            return G_SOURCE_REMOVE;
        },
        &call);
    std::unique_lock lock(call.mutex);
    call.done_cv.wait(lock, [&] { return call.done; });
}

GtkApp::GtkApp() = default;
GtkApp::~GtkApp() = default;

void GtkApp::prepare_web_context() {
    // The web view keeps its data in folders named after the application identifier,
    // in the user's folders whatever folder the program was started in (GLib would
    // take a relative XDG_DATA_HOME or XDG_CACHE_HOME as it stands).
    const std::string& identifier = state_->context.config.identifier;
    std::filesystem::path data_base = user_data_folder();
    std::filesystem::path cache_base = user_cache_folder();
    if (data_base.empty()) data_base = g_get_user_data_dir();
    if (cache_base.empty()) cache_base = g_get_user_cache_dir();
    std::string data_dir = data_base / identifier;
    std::string cache_dir = cache_base / identifier;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                        "base-cache-directory", cache_dir.c_str(),
                                                                        nullptr);
    web_context_ = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
    g_object_unref(manager);

    // The built-in pages, at LOCAL_ASSET_ORIGIN.
    register_asset_scheme(web_context_.get(), state_->context.assets.get());

    // The start-up scripts of every main-frame document, after the runtime's own
    // internal scripts (which each window adds first): the services' scripts, then
    // the page API.
    if (state_->has_service(Plugin::Kind::Notification))
        platform_scripts_.emplace_back(detail::NOTIFICATION_SERVICE_SCRIPT);
    add_opener_link_script(*state_, platform_scripts_);
    if (state_->context.config.app.global_page_api && state_->context.page_api_scripts)
        for (std::string_view script : *state_->context.page_api_scripts) platform_scripts_.emplace_back(script);
}

int GtkApp::run(AppBuilder builder, AppContext context) {
    state_ = detail::build_application(*this, builder, std::move(context));
    start_services();
    prepare_web_context();
    connect_downloads(*this, web_context_.get());
    detail::run_setup_hook(state_, builder.take_setup_hook());
    if (!exiting_) gtk_main();
    for (const auto& tray : trays_) tray->flush();
    return exit_code_;
}

Result<std::unique_ptr<detail::WindowBackend>> GtkApp::create_window(const std::shared_ptr<detail::WindowState>& window,
                                                                     const WindowBuilder::Options& options) {
    std::unique_ptr<detail::WindowBackend> backend;
    run_on_loop([&] { backend = std::make_unique<GtkWindowBackend>(*this, window, options); });
    return backend;
}

void GtkApp::set_single_instance(std::unique_ptr<SingleInstance> claim) { single_instance_ = std::move(claim); }

void GtkApp::start_services() {
    if (state_->has_service(Plugin::Kind::Notification)) {
        const ShellConfig& config = state_->context.config;
        std::weak_ptr<detail::AppState> app = state_;
        DesktopNotifier::Reports reports;
        reports.closed = [app](std::uint64_t token) {
            if (auto state = app.lock()) state->notifications.closed(token);
        };
        reports.action = [app](std::uint64_t token, std::string action_id) {
            if (auto state = app.lock()) state->notifications.action_invoked(*state, token, action_id);
        };
        notifier_ = std::make_unique<DesktopNotifier>(config.product_name.value_or(state_->context.package.name),
                                                      config.identifier, std::move(reports));
    }
    if (single_instance_) {
        SecondInstanceCallback callback;
        if (const Plugin* plugin = find_plugin(state_->plugins, Plugin::Kind::SingleInstance))
            callback = plugin->on_second_instance;
        std::weak_ptr<detail::AppState> app = state_;
        Status serving = single_instance_->serve([app, callback](Handover handover) {
            auto state = app.lock();
            if (state && callback) callback(ApplicationHandle(state), std::move(handover.args), std::move(handover.cwd));
        });
        if (!serving) fatal_error("error while running the single-instance service", serving.error().message);
    }
}

Status GtkApp::create_tray(const TrayBuilder::Options& options) {
    Status status;
    run_on_loop([&] {
        auto tray = StatusNotifierTray::create(state_, options, static_cast<unsigned>(trays_.size() + 1));
        if (!tray) {
            status = tray.error();
            return;
        }
        trays_.push_back(std::move(*tray));
    });
    return status;
}

Status GtkApp::show_notification(detail::NotificationToken token, const NotificationData& data,
                                 std::optional<detail::NotificationToken> replaces) {
    if (!notifier_) return make_error("the notification service is not registered with the application");
    return notifier_->show(token, data, replaces);
}

void GtkApp::close_notification(detail::NotificationToken token) {
    if (notifier_) notifier_->close(token);
}

namespace {
struct TimerCall {
    std::mutex* mutex;
    std::set<guint>* live;
    guint id = 0;
    std::function<void()> fire;
};
}  // namespace

detail::TimerId GtkApp::start_timer(std::chrono::milliseconds delay, std::function<void()> fire) {
    auto* call = new TimerCall{&timers_mutex_, &timers_, 0, std::move(fire)};
    GSource* source = g_timeout_source_new(static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
        delay.count(), 0, std::numeric_limits<guint>::max())));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* timer = static_cast<TimerCall*>(data);
            {
                std::lock_guard lock(*timer->mutex);
                timer->live->erase(timer->id);
            }
            timer->fire();
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<TimerCall*>(data); });
    // Attached under the lock, so that the source cannot fire before its id is known.
    std::lock_guard lock(timers_mutex_);
    call->id = g_source_attach(source, nullptr);
    g_source_unref(source);
    timers_.insert(call->id);
    return call->id;
}

void GtkApp::cancel_timer(detail::TimerId id) {
    std::lock_guard lock(timers_mutex_);
    if (timers_.erase(static_cast<guint>(id))) g_source_remove(static_cast<guint>(id));
}

std::optional<std::string> GtkApp::bundle_type() const {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    return detail::packaged_bundle_type(kPackageBinDir, state_->context.package.package_name, executable);
}

Status GtkApp::open_with_system(std::string_view url, std::optional<std::string_view> program) {
    if (program) return make_error("opening with a named program is not supported");
    // The system takes the URL as a C string: one with a NUL would open cut short
    // at it, which is another address than the one asked for.
    if (url.find('\0') != std::string_view::npos) return make_error("the URL holds a NUL character");
    GError* error = nullptr;
    std::string text(url);
    // The URL goes to the default handler as one argument; nothing passes through a shell.
    gboolean ok = FALSE;
    run_on_loop([&] {
        // The handler gets the environment that the user started this program
        // with, not the engine's switches that the program set for itself.
        GAppLaunchContext* launch = g_app_launch_context_new();
        for (const std::string& name : variables_set_for_the_engine())
            g_app_launch_context_unsetenv(launch, name.c_str());
        ok = g_app_info_launch_default_for_uri(text.c_str(), launch, &error);
        g_object_unref(launch);
    });
    if (!ok) {
        Error result{error ? error->message : "the system could not open the URL"};
        if (error) g_error_free(error);
        return result;
    }
    return {};
}

void GtkApp::exit_app(int code) {
    run_on_loop([&] {
        if (exiting_) return;
        exiting_ = true;
        exit_code_ = code;
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

std::shared_ptr<detail::WindowState> GtkApp::window_of(WebKitWebView* web_view) const {
    if (!web_view) return nullptr;
    std::lock_guard lock(state_->windows_mutex);
    for (const auto& [label, window] : state_->windows) {
        auto* backend = dynamic_cast<GtkWindowBackend*>(window->backend.get());
        if (backend && backend->web_view() == web_view) return window;
    }
    return nullptr;
}

void GtkApp::window_destroyed(const std::string& label) {
    // When the last window has closed the application ends with code 0.
    if (detail::forget_window(*state_, label)) exit_app(0);
}

}  // namespace platform::gtk

namespace platform::detail {
Runtime& runtime() {
    static gtk::GtkRuntime instance;
    return instance;
}
}  // namespace platform::detail
