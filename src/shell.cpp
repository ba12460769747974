#include "src/shell.hpp"

#include <optional>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "src/bridge/page_bridge.hpp"
#include "src/deep_links.hpp"
#include "src/downloads.hpp"
#include "src/tray.hpp"

namespace quellmarch {
namespace {

constexpr std::string_view kContextThreadName = "generated context creation";
constexpr std::size_t kContextThreadStackSize = 0x800000;  // 8 MiB
constexpr std::string_view kWebUrlVariable = "QUELLMARCH_WEB_URL";

// The task of the context thread: it owns the asset table until the build takes it.
struct ContextBuildTask {
    platform::AssetTable assets;
};

}  // namespace

void run() { run(config::context_thread_body); }

void run(const ContextBody& context_body) {
    platform::AppBuilder builder = platform::new_app_builder();
    builder.add_plugin(platform::single_instance_plugin(SecondInstanceHandler{}));
    builder.add_plugin(platform::notification_plugin());
    builder.add_plugin(platform::deep_link_plugin());
    builder.add_plugin(platform::opener_plugin(true));
    builder.set_setup_hook(SetupHook{});

    ContextBuildTask task{config::asset_table()};
    std::optional<platform::AppContext> context;
    auto thread = platform::spawn_named_thread(std::string(kContextThreadName), kContextThreadStackSize,
                                               [&] { context = context_body(std::move(task.assets)); });
    if (!thread) platform::fatal_error("unable to create thread with 8MiB stack", thread.error().message);
    if (!thread->join() || !context) {
        platform::write_stderr("creating the generated application context failed with a fatal error");
        platform::exit_process(platform::kFatalExitCode);
    }

    platform::Status status = platform::run_app(std::move(builder), std::move(*context));
    if (!status) platform::fatal_error("error while running Quellmarch desktop", status.error().message);
}

std::string default_web_url(const platform::Error&) { return std::string(config::kDefaultWebAppOrigin); }

platform::Status setup_shell(platform::ApplicationHandle& app) {
    // The page's messages: the listener owns its own copy of the handle and stays
    // for the life of the application.
    platform::ApplicationHandle handle = app;
    (void)handle.listen_event(std::string(bridge::kToNativeEvent), platform::EventTarget::app(),
                              bridge::NativeMessageListener(handle));

    if (platform::Status tray = install_tray(handle); !tray) return tray;

    // The web application's URL: the variable's text as it is (an empty text
    // included), or the default when the variable cannot be read.
    platform::Result<std::string> variable = platform::read_env_var(kWebUrlVariable);
    std::string web_url_text = variable ? std::move(*variable) : default_web_url(variable.error());
    platform::Result<platform::Url> parsed = platform::parse_url(web_url_text);
    if (!parsed) platform::fatal_error("QUELLMARCH_WEB_URL must be a valid URL", parsed.error().message);
    platform::Url web_url = std::move(*parsed);

    auto pending_downloads = std::make_shared<PendingDownloads>();
    std::string features = bridge::features_script(bridge::shell_features);

    platform::WindowBuilder window = handle.new_window_builder(std::string(config::kMainWindowLabel), web_url);
    window.set_window_title(std::string(config::kProductName));
    window.set_window_inner_size(1280.0, 800.0);
    window.add_init_script(std::move(features), /*main_frame_only=*/true);
    window.add_init_script(std::string(bridge::BRIDGE_SCRIPT), /*main_frame_only=*/true);
    window.set_drag_drop_enabled(false);
    // The hook takes over the only reference to pending_downloads.
    window.set_download_handler(DownloadHandler(std::move(web_url), std::move(pending_downloads)));
    platform::Result<platform::ShellWindow> built = std::move(window).build_window();
    if (!built) return built.error();

    // Emitted before the page has loaded: no page hears these (the deep-link
    // service keeps a start-up link for the page to read).
    forward_deep_links(handle, platform::command_line_args());
    return {};
}

}  // namespace quellmarch
