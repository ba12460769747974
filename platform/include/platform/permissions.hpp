// The permission model of page calls: the services' permission manifests, the
// resolved grant tables and the authority whose gate judges every page call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace platform {

// --- Manifests: the catalogue of each service's permissions --------------------

struct PermissionScope {
    std::optional<std::vector<Json>> allowed;
    std::optional<std::vector<Json>> denied;
    friend bool operator==(const PermissionScope&, const PermissionScope&) = default;
};

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    PermissionScope scope;
    friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;  // identifiers of this manifest, or "<manifest>:<group>"
    friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

struct PermissionManifest {
    std::optional<PermissionGroup> default_set;
    std::map<std::string, PermissionEntry> permissions;  // byte order of identifiers
    std::map<std::string, PermissionGroup> other_groups;
    friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// Manifest key → manifest, in byte order of the keys.
using PermissionManifests = std::map<std::string, PermissionManifest>;

// --- Resolved grants ------------------------------------------------------------

// A remote origin pattern: the text as written and its compiled URL pattern.
struct RemoteOriginPattern {
    std::string text;
    UrlPattern pattern;
};

// Parses the text by the URL Pattern constructor-string rules, widening an absent
// or empty search and hash, and an absent, empty or "/" pathname, to "*".
Result<RemoteOriginPattern> parse_origin_pattern(std::string_view text);

// Where a grant admits calls from: pages the platform serves itself, or remote
// pages whose URL matches the pattern.
struct LocalContext {};
using GrantContext = std::variant<LocalContext, RemoteOriginPattern>;

struct CommandGrant {
    GrantContext caller_context;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    std::optional<std::uint64_t> scope_ref;
};

// Command key ("plugin:<service>|<command>") → grants, in byte order of the keys.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ResolvedScope {
    std::vector<Json> allowed;
    std::vector<Json> denied;
};

struct ResolvedPermissions {
    CommandGrants command_grants;
    CommandGrants command_denials;
    std::map<std::uint64_t, ResolvedScope> grant_scopes;
    std::map<std::string, ResolvedScope> plugin_scopes;
    bool gates_app_commands = false;
};

// --- The gate ---------------------------------------------------------------------

// The context of one page call, set by the runtime from the document that made it.
struct CallerContext {
    struct Local {};
    struct Remote { Url url; };  // the calling page's full URL
    std::variant<Local, Remote> value;

    static CallerContext local() { return {Local{}}; }
    static CallerContext remote(Url url) { return {Remote{std::move(url)}}; }
    bool is_local() const { return std::holds_alternative<Local>(value); }
};

struct PageCall {
    std::string_view command;        // the command text as the page sent it
    std::string_view window_label;   // label of the calling window
    std::string_view webview_label;  // label of the calling web view
    const CallerContext& caller;
};

// The outcome of the gate for one page call.
struct GateDecision {
    enum class Kind { Admitted, PassedUntested, Refused };
    Kind kind;
    std::vector<const CommandGrant*> grants;  // the admitting grants, in table order
};

// The text of a refused call: "Command <name> not allowed by ACL".
std::string acl_refusal_text(std::string_view command);

class PermissionAuthority {
public:
    PermissionAuthority(PermissionManifests manifests, ResolvedPermissions resolved)
        : manifests_(std::move(manifests)), resolved_(std::move(resolved)) {}

    const PermissionManifests& manifests() const { return manifests_; }
    const ResolvedPermissions& resolved() const { return resolved_; }

    // The grants that admit a call of a "plugin:" command, or nothing when refused.
    std::optional<std::vector<const CommandGrant*>> check_page_call(const PageCall& call) const;

    // The whole gate: which calls are tested, then check_page_call. Application
    // commands (no "plugin:" prefix) from a local page pass untested unless
    // gates_app_commands is on.
    GateDecision judge(const PageCall& call) const;

private:
    PermissionManifests manifests_;
    ResolvedPermissions resolved_;
};

PermissionAuthority new_permission_authority(PermissionManifests manifests, ResolvedPermissions resolved);

}  // namespace platform
