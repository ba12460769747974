// The permission tables: the services' manifests and the grants of window "main"
// resolved from them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_context.hpp"

namespace quellmarch::config {

// The thirteen manifests: the nine core services, "core" (which gathers their
// default sets), and the deep-link, notification and opener services.
platform::PermissionManifests permission_manifests();

// The key by which a page calls a manifest's command: "plugin:", the manifest key
// without a leading "core:", "|" and the command ("core:window", "set_focus" →
// "plugin:window|set_focus").
std::string command_key(std::string_view manifest_key, std::string_view command);

// A grant declaration: the windows it covers, the callers it admits (each caller
// gets one grant per allowed command, in this order) and the permissions it grants.
struct PermissionRef {
    std::string_view manifest;    // a manifest key
    std::string_view permission;  // a group ("default") or an entry of that manifest
};
struct LocalCaller {};
struct RemoteCaller {
    std::string_view origin_pattern;
};
using DeclaredCaller = std::variant<LocalCaller, RemoteCaller>;

struct GrantDeclaration {
    std::vector<std::string_view> windows;  // label globs
    std::vector<DeclaredCaller> callers;
    std::vector<PermissionRef> permissions;
};

// What the pages of window "main" may call, from the platform's own pages, the
// default web application and the development server.
GrantDeclaration main_window_capability(const BuiltInTexts& texts);

// Resolves the declaration against the manifests: every command that it allows
// gets one grant per caller, appended to its key (a command allowed twice gets its
// grants twice). Every grant compiles its own patterns. A pattern that does not
// parse, or a permission that names nothing in the manifests, is a fatal stop.
platform::CommandGrants command_grants(const GrantDeclaration& declaration,
                                       const platform::PermissionManifests& manifests);

// The tables handed to the authority: the grants of main_window_capability, no
// denials, no scopes, and the application's own commands ungated for local pages.
platform::ResolvedPermissions resolved_permissions(const platform::PermissionManifests& manifests,
                                                   const BuiltInTexts& texts);

}  // namespace quellmarch::config
