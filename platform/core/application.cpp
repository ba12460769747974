// Building the application from its builder and context, and the steps every
// runtime shares: the setup hook, menu events, closing windows.
#include "platform/fatal.hpp"
#include "platform/text.hpp"
#include "platform_core/state.hpp"

namespace platform::detail {
namespace {

// The schemes that the deep-link service handles, from its plugin settings:
// {"desktop":{"schemes":[...]}} (a single string is taken as one scheme).
std::vector<std::string> deep_link_schemes(const ShellConfig& config) {
    std::vector<std::string> schemes;
    auto it = config.plugins.find("deep-link");
    if (it == config.plugins.end()) return schemes;
    const Json& value = json_member(json_member(it->second, "desktop"), "schemes");
    if (value.is_string()) schemes.push_back(value.get<std::string>());
    if (value.is_array())
        for (const auto& scheme : value)
            if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    return schemes;
}

// The start-up link: exactly one argument after the program path, parsing as an
// absolute URL of a configured scheme (the parser lower-cases the scheme).
std::optional<std::string> start_up_deep_link(const std::vector<std::string>& schemes) {
    std::vector<std::string> raw = runtime().raw_command_line();
    // The service reads the program path and at most the next two arguments.
    for (std::size_t i = 0; i < raw.size() && i < 3; ++i)
        if (!is_valid_utf8(raw[i])) fatal_error("a command-line argument is not valid Unicode text", lossy_utf8(raw[i]));
    if (raw.size() != 2) return std::nullopt;
    auto url = parse_url(raw[1]);
    if (!url) return std::nullopt;
    for (const auto& scheme : schemes)
        if (url->scheme == scheme) return url->serialize();
    return std::nullopt;
}

}  // namespace

bool AppState::has_service(Plugin::Kind kind) const { return find_plugin(plugins, kind) != nullptr; }

std::shared_ptr<WindowState> AppState::window(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<AppState> build_application(AppBackend& backend, const AppBuilder& builder, AppContext context) {
    auto app = std::make_shared<AppState>();
    app->context = std::move(context);
    app->backend = &backend;
    app->plugins = builder.plugins();
    if (app->has_service(Plugin::Kind::DeepLink)) {
        app->current_deep_link = start_up_deep_link(deep_link_schemes(app->context.config));
        if (app->current_deep_link)
            (void)app->events.emit(EventTarget::any(), "deep-link://new-url", Json::array({*app->current_deep_link}));
    }
    return app;
}

void run_setup_hook(const std::shared_ptr<AppState>& app, SetupCallback hook) {
    if (!hook) return;
    ApplicationHandle handle(app);
    Status status = hook(handle);
    if (!status) fatal_error("Failed to setup app", "error encountered during setup hook: " + status.error().message);
}

void dispatch_menu_event(const std::shared_ptr<AppState>& app, const std::string& id) {
    ApplicationHandle handle(app);
    std::lock_guard lock(app->menu_handlers_mutex);
    for (const auto& handler : app->menu_handlers) handler(handle, MenuEvent{id});
}

bool forget_window(AppState& app, std::string_view label) {
    std::shared_ptr<WindowState> window;
    bool last = false;
    {
        std::lock_guard lock(app.windows_mutex);
        auto it = app.windows.find(label);
        if (it == app.windows.end()) return false;
        window = it->second;
        app.windows.erase(it);
        last = app.windows.empty();
    }
    app.events.forget_window(*window);
    return last;
}

}  // namespace platform::detail
