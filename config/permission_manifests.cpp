// The permission manifests of the services that a page can reach. Each service is
// written once, as its command list and its default set; the allow/deny entries
// follow from the naming rule, so that a command added to a list gets both.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "config/permission_tables.hpp"

namespace quellmarch::config {
namespace {

using Names = std::span<const std::string_view>;

// A permission that allows no command and only carries scope values for its service.
struct ScopedEntry {
    // Becomes the key of the entry that manifest_of builds. The opener's default set names it, so
    // the default group can reach the URL scope as well as the command entries.
    std::string_view identifier;
    Names allowed_urls;  // each becomes {"url": <text>}
};

// Holds one service's source as written. manifest_of expands it into a PermissionManifest, and
// permission_manifests stores that result under key.
struct ManifestSource {
    std::string_view key;
    // Each command yields two entries. For example "emit_to" gives "allow-emit-to" and
    // "deny-emit-to", while the entries keep "emit_to" itself as the command they allow or deny.
    Names commands;     // with underscores, as a page sends them
    // These names are copied unchanged into the manifest's "default" group. Nothing here checks
    // that they match generated identifiers, so a misspelt name is carried along as written.
    Names default_set;  // in the order the set lists them (not sorted)
    // Only the opener source sets this.
    std::optional<ScopedEntry> scoped_entry = std::nullopt;
};

// --- core:app ---
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "host_version",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", "version",
};
// Grants eight of the fifteen app commands, including the two listener commands. Commands such as
// app_hide and set_app_theme are left out.
constexpr std::string_view kAppDefaults[] = {
    "allow-version",    "allow-name",           "allow-host-version",    "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
};

// --- core:event ---
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Every event command is a default. A page holding core:event:default can therefore emit, emit to
// a target, listen and unlisten.
constexpr std::string_view kEventDefaults[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

// --- core:image ---
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// Every image command is a default, in a different order from the command list.
constexpr std::string_view kImageDefaults[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                               "allow-size"};

// --- core:menu ---
constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text",
};
// Lists all 22 menu commands, so the default group of core:menu excludes none of them.
constexpr std::string_view kMenuDefaults[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon",
};

// --- core:path ---
constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};
// Lists all eight path commands, so every path helper is in the default group.
constexpr std::string_view kPathDefaults[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                              "allow-join", "allow-dirname", "allow-extname", "allow-basename",
                                              "allow-is-absolute"};

// --- core:resources ---
constexpr std::string_view kResourcesCommands[] = {"close"};
// Grants the single resources command, close.
constexpr std::string_view kResourcesDefaults[] = {"allow-close"};

// --- core:tray ---
constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
// Lists all twelve tray commands.
constexpr std::string_view kTrayDefaults[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
    "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
    "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click",
};

// --- core:webview ---
constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size",
};
// Grants four of the eighteen web view commands. These are the listing, position and size reads
// and the devtools toggle, while creation, reparenting and the setters stay out of the default
// group.
constexpr std::string_view kWebviewDefaults[] = {"allow-get-all-webviews", "allow-webview-position",
                                                 "allow-webview-size", "allow-internal-toggle-devtools"};

// --- core:window ---
constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
    "toggle_maximize", "unmaximize", "unminimize",
};
// "allow-show" and "allow-set-focus" are not defaults: the main window is granted them on their own.
constexpr std::string_view kWindowDefaults[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
    "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
    "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
    "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize",
};

// --- deep-link ---
constexpr std::string_view kDeepLinkCommands[] = {"get_current", "is_registered", "register", "unregister"};
// Only get_current is a default. is_registered, register and unregister each need their own grant.
constexpr std::string_view kDeepLinkDefaults[] = {"allow-get-current"};

// --- notification ---
constexpr std::string_view kNotificationCommands[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show",
};
// Lists all sixteen notification commands.
constexpr std::string_view kNotificationDefaults[] = {
    "allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
    "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
    "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
    "allow-create-channel", "allow-permission-state",
};

// --- opener ---
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// Grants open_url and reveal_item_in_dir but not open_path. "allow-default-urls" names the
// opener's scoped entry rather than a command entry.
constexpr std::string_view kOpenerDefaults[] = {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Each entry becomes one manifest under its key. The keys here are all distinct, and none of them
// is "core", so insert_or_assign in permission_manifests adds a new manifest each time. A repeated
// key would replace the earlier manifest.
constexpr ManifestSource kManifests[] = {
    {"core:app", kAppCommands, kAppDefaults},
    {"core:event", kEventCommands, kEventDefaults},
    {"core:image", kImageCommands, kImageDefaults},
    {"core:menu", kMenuCommands, kMenuDefaults},
    {"core:path", kPathCommands, kPathDefaults},
    {"core:resources", kResourcesCommands, kResourcesDefaults},
    {"core:tray", kTrayCommands, kTrayDefaults},
    {"core:webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", kWindowCommands, kWindowDefaults},
    {"deep-link", kDeepLinkCommands, kDeepLinkDefaults},
    {"notification", kNotificationCommands, kNotificationDefaults},
    {"opener", kOpenerCommands, kOpenerDefaults, ScopedEntry{"allow-default-urls", kOpenerDefaultUrls}},
};

// The "core" manifest governs no command: its default set gathers the default sets
// of the core services, in this order.
constexpr std::string_view kCoreManifestKey = "core";
// The order here is the order of the "core" default group's members. Each member becomes
// "<service>:default", for example "core:path:default" first.
constexpr std::string_view kCoreDefaultServices[] = {"core:path", "core:event",     "core:window",
                                                     "core:webview", "core:app", "core:image",
                                                     "core:resources", "core:menu", "core:tray"};

// The same identifier names every manifest's default group and ends every reference that the
// "core" group makes to another manifest.
constexpr std::string_view kDefaultSetIdentifier = "default";

// Copies the names in the order the source lists them, so the group's member order matches the
// table.
platform::PermissionGroup default_set(Names members) {
    platform::PermissionGroup group;
    group.identifier = std::string(kDefaultSetIdentifier);
    group.members.assign(members.begin(), members.end());
    return group;
}

// Permission identifiers write a command's underscores as hyphens.
std::string hyphenated(std::string_view command) {
    // Replaces only underscores and leaves every other character alone. For example
    // "set_as_help_menu_for_nsapp" becomes "set-as-help-menu-for-nsapp".
    std::string text(command);
    for (char& c : text)
        if (c == '_') c = '-';
    return text;
}

void insert_entry(platform::PermissionManifest& manifest, platform::PermissionEntry entry) {
    // The key is copied before entry is moved into the map. Building both arguments in one
    // expression could read identifier after the move, because the order in which function
    // arguments are evaluated is unspecified.
    std::string key = entry.identifier;
    // A second entry with the same identifier replaces the first instead of being skipped.
    manifest.permissions.insert_or_assign(std::move(key), std::move(entry));
}

// Builds the default group first and then two entries per command. For the four event commands
// that makes eight entries. The scoped entry is inserted last, so it would replace a generated
// entry with the same identifier.
platform::PermissionManifest manifest_of(const ManifestSource& source) {
    platform::PermissionManifest manifest;
    manifest.default_set = default_set(source.default_set);
    for (std::string_view command : source.commands) {
        platform::PermissionEntry allow;
        allow.identifier = "allow-" + hyphenated(command);
        // The command is stored with underscores, as pages send it. Only the identifier uses
        // hyphens.
        allow.commands_allowed.emplace_back(command);
        insert_entry(manifest, std::move(allow));

        platform::PermissionEntry deny;
        deny.identifier = "deny-" + hyphenated(command);
        deny.commands_denied.emplace_back(command);
        insert_entry(manifest, std::move(deny));
    }
    if (source.scoped_entry) {
        platform::PermissionEntry scoped;
        scoped.identifier = std::string(source.scoped_entry->identifier);
        std::vector<platform::Json> allowed;
        for (std::string_view url : source.scoped_entry->allowed_urls) {
            platform::Json value = platform::Json::object();
            value["url"] = std::string(url);
            allowed.push_back(std::move(value));
        }
        // The scoped entry allows and denies no command and carries only this scope.
        scoped.scope.allowed = std::move(allowed);
        insert_entry(manifest, std::move(scoped));
    }
    return manifest;
}

// A member of the "core" default set names another manifest's group: "<manifest key>:<group>".
std::string default_set_reference(std::string_view manifest_key) {
    // Builds a reference in the form manifest key, colon, "default". For example "core:window"
    // yields "core:window:default".
    return std::string(manifest_key) + ":" + std::string(kDefaultSetIdentifier);
}

}  // namespace

// Inserts the "core" manifest first and then one manifest per kManifests entry, which makes
// thirteen in all. None of the later keys is "core", so nothing replaces the core manifest.
platform::PermissionManifests permission_manifests() {
    platform::PermissionManifests manifests;

    std::vector<std::string> core_members;
    // Turns the nine core service keys into references to their default groups, keeping the
    // kCoreDefaultServices order.
    for (std::string_view service : kCoreDefaultServices) core_members.push_back(default_set_reference(service));
    platform::PermissionManifest core;
    // The group is built by aggregate initialization: identifier "default", an empty second field
    // and the nine references as members.
    core.default_set = platform::PermissionGroup{std::string(kDefaultSetIdentifier), {}, std::move(core_members)};
    // The core manifest holds no permission entries, only this default group.
    manifests.insert_or_assign(std::string(kCoreManifestKey), std::move(core));

    for (const ManifestSource& source : kManifests) manifests.insert_or_assign(std::string(source.key), manifest_of(source));
    return manifests;
}

}  // namespace quellmarch::config
