// What a page of window "main" may call, written out once as data: the command
// keys that the program's permission tables must grant, in byte order, and the
// origins that they are granted to. The tables themselves are resolved from the
// permission manifests; the tests and the gate's fuzz target hold them to this list.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// The 111 command keys that a page of window "main" on a granted origin may call.
inline const std::vector<std::string>& granted_command_keys() {
    static const std::vector<std::string> keys = [] {
        const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> services = {
            {"plugin:app|",
             {"bundle_type", "host_version", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "version"}},
            {"plugin:deep-link|", {"get_current"}},
            {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}},
            {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}},
            {"plugin:menu|",
             {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
            {"plugin:notification|",
             {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
              "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
              "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
            {"plugin:path|",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
            {"plugin:resources|", {"close"}},
            {"plugin:tray|",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
            {"plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
            {"plugin:window|",
             {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
              "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
              "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
              "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
              "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus",
              "show", "theme", "title"}},
        };
        std::vector<std::string> all;
        for (const auto& [prefix, commands] : services)
            for (std::string_view command : commands) all.push_back(std::string(prefix) + std::string(command));
        return all;
    }();
    return keys;
}

// The remote origins of the grants: (scheme, host, port) of the default web
// application and of the development server. Pages of the platform's own asset
// origin are granted as well.
struct GrantedOrigin {
    std::string_view scheme;
    std::string_view host;
    int port;  // the port that the URL names, or -1 for the scheme's default
};
inline constexpr GrantedOrigin kGrantedOrigins[] = {
    {"https", "app.quellmarch.io", -1},
    {"http", "localhost", 3000},
};

inline constexpr std::string_view kGrantedWindow = "main";

}  // namespace test_support
