#include "gtk_app.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "asset_scheme.hpp"
#include "platform/fatal.hpp"
#include "platform/page_api.hpp"
#include "platform_core/service_scripts.hpp"

namespace platform::gtk {
namespace {

std::thread::id loop_thread_id;

class GtkRuntime final : public detail::Runtime {
public:
    Status run_app(AppBuilder builder, AppContext context) override {
        if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open a display for GTK (is DISPLAY set?)");
        loop_thread_id = std::this_thread::get_id();
        static GtkApp app;  // lives until the process ends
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
    // The web view keeps its data in folders named after the application identifier.
    const std::string& identifier = state_->context.config.identifier;
    std::string data_dir = std::string(g_get_user_data_dir()) + "/" + identifier;
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + identifier;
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
    // The opener's page link interception script, when the opener has it on,
    // follows here.
    if (state_->context.config.app.global_page_api && state_->context.page_api_scripts)
        for (std::string_view script : *state_->context.page_api_scripts) platform_scripts_.emplace_back(script);
}

int GtkApp::run(AppBuilder builder, AppContext context) {
    state_ = detail::build_application(*this, builder, std::move(context));
    prepare_web_context();
    detail::run_setup_hook(state_, builder.take_setup_hook());
    if (!exiting_) gtk_main();
    return exit_code_;
}

Result<std::unique_ptr<detail::WindowBackend>> GtkApp::create_window(const std::shared_ptr<detail::WindowState>& window,
                                                                     const WindowBuilder::Spec& spec) {
    std::unique_ptr<detail::WindowBackend> backend;
    run_on_loop([&] { backend = std::make_unique<GtkWindowBackend>(*this, window, spec); });
    return backend;
}

Status GtkApp::create_tray(const TrayBuilder::Spec&) { return make_error("the tray is not available yet"); }

Status GtkApp::show_notification(const NotificationData&) {
    return make_error("desktop notifications are not available yet");
}

Status GtkApp::open_with_system(std::string_view url, std::optional<std::string_view> program) {
    if (program) return make_error("opening with a named program is not supported");
    GError* error = nullptr;
    std::string text(url);
    // The URL goes to the default handler as one argument; nothing passes through a shell.
    gboolean ok = FALSE;
    run_on_loop([&] { ok = g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error); });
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
