// The grants of window "main", resolved from its declaration against the
// permission manifests rather than written out key by key.
#include <string>

#include "config/permission_tables.hpp"

namespace quellmarch::config {
namespace {

constexpr std::string_view kCorePrefix = "core:";

// The core default sets (through the "core" manifest), the notification and
// deep-link defaults, showing and focusing the window, and the event commands once
// more: the page bridge needs them whatever the core defaults hold.
constexpr PermissionRef kMainWindowPermissions[] = {
    {"core", "default"},
    {"notification", "default"},
    {"deep-link", "default"},
    {"core:window", "allow-show"},
    {"core:window", "allow-set-focus"},
    {"core:event", "allow-listen"},
    {"core:event", "allow-unlisten"},
    {"core:event", "allow-emit"},
    {"core:event", "allow-emit-to"},
};

const platform::PermissionGroup* find_group(const platform::PermissionManifest& manifest, const std::string& name) {
    if (manifest.default_set && manifest.default_set->identifier == name) return &*manifest.default_set;
    auto it = manifest.other_groups.find(name);
    return it == manifest.other_groups.end() ? nullptr : &it->second;
}

platform::Status collect_allowed(const platform::PermissionManifests& manifests, std::string_view manifest_key,
                                 std::string_view permission, std::vector<std::string>& keys);

// The same within one manifest already found: members without a manifest prefix
// stay in it.
platform::Status collect_allowed_in(const platform::PermissionManifests& manifests, const std::string& manifest_key,
                                    const platform::PermissionManifest& manifest, std::string_view permission,
                                    std::vector<std::string>& keys) {
    const std::string name(permission);
    if (const platform::PermissionGroup* group = find_group(manifest, name)) {
        for (const std::string& member : group->members) {
            auto colon = member.rfind(':');
            std::string_view text(member);
            auto status = colon == std::string::npos
                              ? collect_allowed_in(manifests, manifest_key, manifest, text, keys)
                              : collect_allowed(manifests, text.substr(0, colon), text.substr(colon + 1), keys);
            if (!status) return status;
        }
        return {};
    }
    auto entry = manifest.permissions.find(name);
    if (entry == manifest.permissions.end())
        return platform::make_error("permission " + manifest_key + ":" + name + " names nothing in its manifest");
    for (const std::string& command : entry->second.commands_allowed)
        keys.push_back(command_key(manifest_key, command));
    return {};
}

// Appends the key of every command that the permission allows, in order; a group
// stands for its members, and a member "<manifest>:<group>" for another manifest's group.
platform::Status collect_allowed(const platform::PermissionManifests& manifests, std::string_view manifest_key,
                                 std::string_view permission, std::vector<std::string>& keys) {
    auto manifest = manifests.find(std::string(manifest_key));
    if (manifest == manifests.end())
        return platform::make_error("permission " + std::string(manifest_key) + ":" + std::string(permission) +
                                    " names no manifest");
    return collect_allowed_in(manifests, manifest->first, manifest->second, permission, keys);
}

platform::Result<std::vector<std::string>> allowed_keys(const GrantDeclaration& declaration,
                                                        const platform::PermissionManifests& manifests) {
    std::vector<std::string> keys;
    for (const PermissionRef& permission : declaration.permissions) {
        auto status = collect_allowed(manifests, permission.manifest, permission.permission, keys);
        if (!status) return status.error();
    }
    return keys;
}

// One grant with patterns of its own: nothing compiled is shared between grants.
platform::CommandGrant compile_grant(const DeclaredCaller& caller, const std::vector<std::string_view>& windows) {
    platform::CommandGrant grant;
    if (const auto* remote = std::get_if<RemoteCaller>(&caller))
        grant.caller_context = platform::unwrap(platform::parse_origin_pattern(remote->origin_pattern));
    grant.window_patterns.reserve(windows.size());
    for (std::string_view window : windows) grant.window_patterns.push_back(platform::unwrap(platform::parse_glob(window)));
    return grant;
}

}  // namespace

std::string command_key(std::string_view manifest_key, std::string_view command) {
    std::string_view service = manifest_key;
    if (service.starts_with(kCorePrefix)) service.remove_prefix(kCorePrefix.size());
    std::string key = "plugin:";
    key.append(service).append("|").append(command);
    return key;
}

GrantDeclaration main_window_capability(const BuiltInTexts& texts) {
    return GrantDeclaration{
        {texts.window_label_pattern},
        {LocalCaller{}, RemoteCaller{texts.default_web_app_origin}, RemoteCaller{texts.development_origin}},
        {std::begin(kMainWindowPermissions), std::end(kMainWindowPermissions)},
    };
}

platform::CommandGrants command_grants(const GrantDeclaration& declaration,
                                       const platform::PermissionManifests& manifests) {
    platform::CommandGrants grants;
    for (std::string& key : platform::unwrap(allowed_keys(declaration, manifests))) {
        std::vector<platform::CommandGrant>& list = grants[std::move(key)];
        list.reserve(list.size() + declaration.callers.size());
        for (const DeclaredCaller& caller : declaration.callers) list.push_back(compile_grant(caller, declaration.windows));
    }
    return grants;
}

platform::ResolvedPermissions resolved_permissions(const platform::PermissionManifests& manifests,
                                                   const BuiltInTexts& texts) {
    platform::ResolvedPermissions resolved;
    resolved.command_grants = command_grants(main_window_capability(texts), manifests);
    resolved.gates_app_commands = false;
    return resolved;
}

}  // namespace quellmarch::config
