// The permission gate: which page calls are tested, and the test of one call
// against the resolved tables.
#include "platform/permissions.hpp"

namespace platform {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// A grant holds either a LocalContext or a remote origin pattern. A local grant matches only a
// local caller, and a remote grant matches only a remote caller whose URL passes its pattern.
bool context_matches(const GrantContext& grant, const CallerContext& caller) {
    if (std::holds_alternative<LocalContext>(grant)) return caller.is_local();
    const auto* remote = std::get_if<CallerContext::Remote>(&caller.value);
    if (!remote) return false;
    return std::get<RemoteOriginPattern>(grant).pattern.test(remote->url);
}

// Stops at the first pattern that matches; an empty list never matches.
bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns)
        if (pattern.matches(label)) return true;
    return false;
}

}  // namespace

std::string acl_refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

// Denials are looked up first, so a denied command is refused even when it also has grants. The
// pointers returned point into resolved_ and stay valid only as long as this authority.
std::optional<std::vector<const CommandGrant*>> PermissionAuthority::check_page_call(const PageCall& call) const {
    if (resolved_.command_denials.contains(call.command)) return std::nullopt;
    auto it = resolved_.command_grants.find(call.command);
    if (it == resolved_.command_grants.end()) return std::nullopt;
    std::vector<const CommandGrant*> admitting;
    for (const auto& grant : it->second) {
        if (!context_matches(grant.caller_context, call.caller)) continue;
        // Either label is enough: a grant admits the call when its webview label or its window
        // label matches.
        if (any_matches(grant.webview_patterns, call.webview_label) || any_matches(grant.window_patterns, call.window_label))
            admitting.push_back(&grant);
    }
    if (admitting.empty()) return std::nullopt;
    return admitting;
}

GateDecision PermissionAuthority::judge(const PageCall& call) const {
    bool is_plugin_command = call.command.starts_with(kPluginPrefix);
    // A local caller's app command skips the tables unless gates_app_commands is set; plugin
    // commands and remote callers are always tested.
    if (!is_plugin_command && call.caller.is_local() && !resolved_.gates_app_commands)
        return {GateDecision::Kind::PassedUntested, {}};
    auto grants = check_page_call(call);
    if (!grants) return {GateDecision::Kind::Refused, {}};
    return {GateDecision::Kind::Admitted, std::move(*grants)};
}

PermissionAuthority new_permission_authority(PermissionManifests manifests, ResolvedPermissions resolved) {
    return PermissionAuthority(std::move(manifests), std::move(resolved));
}

}  // namespace platform
