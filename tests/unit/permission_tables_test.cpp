/*
 * Checks the permission tables built from the built-in asset table: the manifest keys and their
 * per-manifest counts, how entry identifiers are named, the default sets, the resolved command
 * grants per command key, and that bad origins or bad permission references stop the process.
 * Every test except the rebuild and death tests reads one shared authority, built once on first
 * use. Grants are turned into text lines so whole lists can be compared with one EXPECT_EQ. The
 * death tests build their own contexts or grants from changed inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "config/permission_tables.hpp"
#include "support/granted_commands.hpp"

namespace {

using quellmarch::config::BuiltInTexts;
using quellmarch::config::build_app_context;
using quellmarch::config::permission_manifests;

// One line per grant: its caller, the origin pattern text of a remote one, and its patterns.
std::string describe(const platform::CommandGrant& grant) {
    // A local grant for window pattern main with no webview patterns reads "local windows: main
    // webviews:"; " scope N" is added only when scope_ref holds a value.
    std::string text;
    // get_if yields null unless caller_context holds a RemoteOriginPattern, so any other caller
    // alternative is written as "local".
    if (const auto* remote = std::get_if<platform::RemoteOriginPattern>(&grant.caller_context))
        text = "remote " + remote->text;
    else
        text = "local";
    text += " windows:";
    for (const auto& pattern : grant.window_patterns) text += " " + pattern.text();
    text += " webviews:";
    for (const auto& pattern : grant.webview_patterns) text += " " + pattern.text();
    if (grant.scope_ref) text += " scope " + std::to_string(*grant.scope_ref);
    return text;
}

// Lines follow the map's key order and each list's grant order, each prefixed with its command
// key, so two results compare equal only if keys, order and grant content all match.
std::vector<std::string> describe_all(const platform::CommandGrants& grants) {
    std::vector<std::string> lines;
    for (const auto& [key, list] : grants)
        for (const auto& grant : list) lines.push_back(key + " " + describe(grant));
    return lines;
}

// The function-local static builds the context on the first call only; every later caller gets the
// same authority, and C++ makes that first initialization happen once even across threads.
const platform::PermissionAuthority& authority() {
    static const platform::AppContext context = build_app_context(quellmarch::config::asset_table());
    return *context.authority;
}

// at() throws std::out_of_range for an unknown key, so a mistyped manifest name fails the test
// instead of reading an empty manifest.
const platform::PermissionManifest& manifest(const std::string& key) { return authority().manifests().at(key); }

// --- Manifests -----------------------------------------------------------------------

TEST(PermissionManifests, ThirteenKeysInByteOrder) {
    // The expected order is byte order: "core" comes before "core:app" because a prefix sorts
    // ahead of its longer forms.
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : authority().manifests()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                              "core:path", "core:resources", "core:tray", "core:webview",
                                              "core:window", "deep-link", "notification", "opener"}));
}

TEST(PermissionManifests, CommandsEntriesAndDefaultSetsPerManifest) {
    struct Expected {
        std::string key;
        std::size_t commands, entries, defaults;
    };
    // Entries are twice the commands (one allow and one deny each), except "core" with none and
    // "opener" with 7 for 3 commands, the extra one being allow-default-urls.
    const std::vector<Expected> table = {
        {"core", 0, 0, 9},          {"core:app", 15, 30, 8},      {"core:event", 4, 8, 4},
        {"core:image", 5, 10, 5},   {"core:menu", 22, 44, 22},    {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},    {"core:webview", 18, 36, 4},
        {"core:window", 78, 156, 28}, {"deep-link", 4, 8, 1},      {"notification", 16, 32, 16},
        {"opener", 3, 7, 3},
    };
    // Totals across all manifests: 186 commands give 372 allow/deny entries, plus opener's
    // allow-default-urls makes 373.
    std::size_t commands = 0, entries = 0, members = 0;
    for (const auto& [key, m] : authority().manifests()) {
        std::size_t allowing = 0, denying = 0;
        for (const auto& [id, entry] : m.permissions) {
            allowing += entry.commands_allowed.size();
            denying += entry.commands_denied.size();
        }
        EXPECT_EQ(allowing, denying) << key;  // every command has its "allow-" and its "deny-" entry
        commands += allowing;
        entries += m.permissions.size();
        ASSERT_TRUE(m.default_set) << key;
        members += m.default_set->members.size();

        // ASSERT_NE stops this manifest's checks when its key is missing from the table, as
        // reading through the end iterator would be undefined.
        auto expected = std::find_if(table.begin(), table.end(), [&](const Expected& e) { return e.key == key; });
        ASSERT_NE(expected, table.end()) << key;
        EXPECT_EQ(allowing, expected->commands) << key;
        EXPECT_EQ(m.permissions.size(), expected->entries) << key;
        EXPECT_EQ(m.default_set->members.size(), expected->defaults) << key;
        EXPECT_TRUE(m.other_groups.empty()) << key;
    }
    EXPECT_EQ(commands, 186u);
    EXPECT_EQ(entries, 373u);
    EXPECT_EQ(members, 121u);
}

TEST(PermissionManifests, EveryEntryFollowsTheNamingRule) {
    for (const auto& [key, m] : authority().manifests()) {
        for (const auto& [id, entry] : m.permissions) {
            EXPECT_EQ(entry.identifier, id);
            EXPECT_FALSE(entry.description) << id;
            EXPECT_EQ(id.find('_'), std::string::npos) << key << " " << id;
            // allow-default-urls carries a URL scope and names no command, so it is exempt from
            // the one-command naming rule and is checked in OpenerCarriesTheScopedDefaultUrls.
            if (id == "allow-default-urls") continue;
            const bool allows = id.starts_with("allow-");
            ASSERT_TRUE(allows || id.starts_with("deny-")) << id;
            const auto& commands = allows ? entry.commands_allowed : entry.commands_denied;
            const auto& others = allows ? entry.commands_denied : entry.commands_allowed;
            ASSERT_EQ(commands.size(), 1u) << id;
            EXPECT_TRUE(others.empty()) << id;
            // The command "set_focus" becomes "set-focus", so its identifier must be exactly
            // "allow-set-focus" or "deny-set-focus".
            std::string hyphenated = commands[0];
            std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
            EXPECT_EQ(id, (allows ? "allow-" : "deny-") + hyphenated);
            EXPECT_FALSE(entry.scope.allowed || entry.scope.denied) << id;
        }
    }
}

TEST(PermissionManifests, IdentifiersHyphenatedCommandsUnderscored) {
    struct Case {
        std::string manifest, identifier;
        std::vector<std::string> allowed, denied;
    };
    const std::vector<Case> cases = {
        {"core:menu", "allow-set-as-windows-menu-for-nsapp", {"set_as_windows_menu_for_nsapp"}, {}},
        {"core:window", "allow-set-focus", {"set_focus"}, {}},
        {"core:window", "deny-set-focus", {}, {"set_focus"}},
        {"core:app", "allow-host-version", {"host_version"}, {}},
        {"notification", "deny-is-permission-granted", {}, {"is_permission_granted"}},
        {"opener", "allow-open-url", {"open_url"}, {}},
    };
    for (const auto& c : cases) {
        const auto& entry = manifest(c.manifest).permissions.at(c.identifier);
        EXPECT_EQ(entry.commands_allowed, c.allowed) << c.identifier;
        EXPECT_EQ(entry.commands_denied, c.denied) << c.identifier;
    }
}

TEST(PermissionManifests, EntriesSortedWhileDefaultSetsKeepTheirOrder) {
    const auto& app = manifest("core:app");
    auto host = app.permissions.find("allow-host-version");
    ASSERT_NE(host, app.permissions.end());
    // prev and next are valid only because the ASSERT_NE above ruled out end(); bundle-sorted
    // neighbours show the map orders by identifier.
    EXPECT_EQ(std::prev(host)->first, "allow-fetch-data-store-identifiers");
    EXPECT_EQ(std::next(host)->first, "allow-identifier");
    // The default set is a vector in its declared order: allow-host-version sorts between two
    // other entries in the map yet stands third here.
    const auto& members = app.default_set->members;
    ASSERT_GE(members.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(members.begin(), members.begin() + 3),
              (std::vector<std::string>{"allow-version", "allow-name", "allow-host-version"}));

    // All "allow-" entries come before all "deny-" entries.
    const auto& window = manifest("core:window").permissions;
    // Since 'a' sorts before 'd', every "allow-" identifier precedes every "deny-" one, so the
    // first and last keys bound the two halves.
    EXPECT_EQ(window.begin()->first, "allow-activity-name");
    EXPECT_EQ(std::prev(window.end())->first, "deny-unminimize");
}

TEST(PermissionManifests, CoreGathersTheNineCoreDefaultSets) {
    const auto& core = manifest("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set);
    EXPECT_EQ(core.default_set->identifier, "default");
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    for (const auto& member : core.default_set->members) {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // Drops the 8 characters of ":default", so "core:menu:default" must leave "core:menu", a
        // manifest key.
        EXPECT_TRUE(authority().manifests().contains(member.substr(0, member.size() - 8))) << member;
    }
}

TEST(PermissionManifests, DefaultSetsNameOnlyAllowEntriesOfTheirOwnManifest) {
    for (const auto& [key, m] : authority().manifests()) {
        ASSERT_TRUE(m.default_set);
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        // The core set names other manifests' default sets rather than its own entries, so the
        // allow-prefix and own-entry checks would fail for it.
        if (key == "core") continue;
        for (const auto& member : m.default_set->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << key << " " << member;
            EXPECT_TRUE(m.permissions.contains(member)) << key << " " << member;
        }
    }
    auto in_default_set = [](const std::string& key, const std::string& id) {
        const auto& members = manifest(key).default_set->members;
        return std::find(members.begin(), members.end(), id) != members.end();
    };
    EXPECT_FALSE(in_default_set("core:window", "allow-show"));
    EXPECT_FALSE(in_default_set("core:window", "allow-set-focus"));
    EXPECT_FALSE(in_default_set("opener", "allow-open-path"));
    EXPECT_EQ(manifest("deep-link").default_set->members, std::vector<std::string>{"allow-get-current"});
}

TEST(PermissionManifests, OpenerCarriesTheScopedDefaultUrls) {
    const auto& opener = manifest("opener").permissions;
    auto scoped = opener.find("allow-default-urls");
    ASSERT_NE(scoped, opener.end());
    EXPECT_EQ(std::next(scoped)->first, "allow-open-path");
    const auto& entry = scoped->second;
    EXPECT_TRUE(entry.commands_allowed.empty());
    EXPECT_TRUE(entry.commands_denied.empty());
    EXPECT_FALSE(entry.description);
    ASSERT_TRUE(entry.scope.allowed);
    EXPECT_EQ(*entry.scope.allowed,
              (std::vector<platform::Json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                           {{"url", "https://*"}}}));
    for (const auto& value : *entry.scope.allowed) EXPECT_EQ(value.size(), 1u);
    EXPECT_FALSE(entry.scope.denied);
}

// Three manifests each have an entry "allow-new" for a command named "new"; command_key puts the
// service in the key, giving three distinct keys such as "plugin:menu|new".
TEST(PermissionManifests, SharedCommandNamesStayApartPerService) {
    const std::vector<std::pair<std::string, std::string>> news = {
        {"core:image", "plugin:image|new"}, {"core:menu", "plugin:menu|new"}, {"core:tray", "plugin:tray|new"}};
    for (const auto& [key, command_key] : news) {
        const auto& entry = manifest(key).permissions.at("allow-new");
        ASSERT_EQ(entry.commands_allowed, std::vector<std::string>{"new"}) << key;
        EXPECT_EQ(quellmarch::config::command_key(key, entry.commands_allowed[0]), command_key);
        // Each is granted through its own service's default set.
        EXPECT_TRUE(authority().resolved().command_grants.contains(command_key)) << command_key;
    }
    // For a manifest outside core the key is used as it stands: "notification" with "notify" gives
    // "plugin:notification|notify".
    EXPECT_EQ(quellmarch::config::command_key("notification", "notify"), "plugin:notification|notify");
    EXPECT_EQ(quellmarch::config::command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
}

// --- Resolved grants ----------------------------------------------------------------

TEST(CommandGrants, TheHundredElevenKeysInByteOrder) {
    const auto& grants = authority().resolved().command_grants;
    std::vector<std::string> keys;
    for (const auto& [key, list] : grants) keys.push_back(key);
    // Checking the size first gives a short failure message before the full list comparison.
    EXPECT_EQ(keys.size(), 111u);
    EXPECT_EQ(keys, test_support::granted_command_keys());

    auto host = grants.find("plugin:app|host_version");
    ASSERT_NE(host, grants.end());
    EXPECT_EQ(std::prev(host)->first, "plugin:app|bundle_type");
    EXPECT_EQ(std::next(host)->first, "plugin:app|identifier");

    // No granted key starts with "plugin:opener|", even though the opener manifest has a default
    // set of three allow entries.
    for (const auto& key : keys) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        EXPECT_FALSE(key.starts_with("plugin:opener|")) << key;
    }
}

TEST(CommandGrants, ThreeGrantsPerKeyAndSixForTheEventKeys) {
    // Each grant is limited to window pattern main with no webview pattern; the three differ only
    // in caller: local, the web app origin and the development origin.
    const std::string local = "local windows: main webviews:";
    const std::string web = "remote https://app.quellmarch.io windows: main webviews:";
    const std::string dev = "remote http://localhost:3000 windows: main webviews:";
    const std::vector<std::string> once = {local, web, dev};
    const std::vector<std::string> twice = {local, web, dev, local, web, dev};

    std::size_t total = 0;
    for (const auto& [key, list] : authority().resolved().command_grants) {
        std::vector<std::string> lines;
        for (const auto& grant : list) lines.push_back(describe(grant));
        EXPECT_EQ(lines, key.starts_with("plugin:event|") ? twice : once) << key;
        total += list.size();
    }
    // 107 keys with 3 grants plus 4 event keys with 6 grants: 321 + 24 = 345.
    EXPECT_EQ(total, 345u);
}

TEST(CommandGrants, OriginPatternsAdmitEveryPathQueryAndFragment) {
    const auto& list = authority().resolved().command_grants.at("plugin:app|version");
    ASSERT_EQ(list.size(), 3u);
    // Index 0 is the local grant, so only indices 1 and 2 are remote; std::get throws
    // bad_variant_access if that order ever changes.
    for (std::size_t i = 1; i < 3; ++i) {
        const auto& remote = std::get<platform::RemoteOriginPattern>(list[i].caller_context);
        EXPECT_EQ(remote.pattern.pathname(), "*") << remote.text;
        EXPECT_EQ(remote.pattern.search(), "*") << remote.text;
        EXPECT_EQ(remote.pattern.hash(), "*") << remote.text;
    }
    const auto& web = std::get<platform::RemoteOriginPattern>(list[1].caller_context).pattern;
    EXPECT_EQ(web.protocol(), "https");
    EXPECT_EQ(web.hostname(), "app.quellmarch.io");
    // The https origin names no port, so the port stays empty, while the development origin keeps
    // its explicit 3000.
    EXPECT_EQ(web.port(), "");
    const auto& dev = std::get<platform::RemoteOriginPattern>(list[2].caller_context).pattern;
    EXPECT_EQ(dev.protocol(), "http");
    EXPECT_EQ(dev.hostname(), "localhost");
    EXPECT_EQ(dev.port(), "3000");
}

TEST(CommandGrants, NoDenialsNoScopesAndApplicationCommandsUngated) {
    const auto& resolved = authority().resolved();
    EXPECT_TRUE(resolved.command_denials.empty());
    EXPECT_TRUE(resolved.grant_scopes.empty());
    EXPECT_TRUE(resolved.plugin_scopes.empty());
    EXPECT_FALSE(resolved.gates_app_commands);
}

TEST(CommandGrants, BuildingTwiceGivesEqualContent) {
    // Both contexts are built fresh here rather than read from the shared static, so the
    // comparison shows the build gives the same content each time it runs.
    auto first = build_app_context(quellmarch::config::asset_table());
    auto second = build_app_context(quellmarch::config::asset_table());
    EXPECT_TRUE(first.authority->manifests() == second.authority->manifests());
    EXPECT_EQ(describe_all(first.authority->resolved().command_grants),
              describe_all(second.authority->resolved().command_grants));
    EXPECT_EQ(describe_all(first.authority->resolved().command_grants).size(), 345u);
}

// --- Failures while the context is built --------------------------------------------------

class ContextBuildDeathTest : public ::testing::Test {
protected:
    // The "threadsafe" style re-runs the test binary up to the death statement instead of forking
    // the current process, which may have started other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ContextBuildDeathTest, AnOriginPatternThatDoesNotParseIsAFatalStop) {
    BuiltInTexts unclosed_group;
    // The trailing unclosed "(" keeps the origin pattern from parsing; the build unwraps that
    // error and exits with kFatalExitCode, and the regex matches the message it prints.
    unclosed_group.default_web_app_origin = "https://app.quellmarch.io/(";
    EXPECT_EXIT(build_app_context(quellmarch::config::asset_table(), unclosed_group),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "called unwrap on an error result: .+");

    BuiltInTexts port_out_of_range;
    // 99999 is above 65535, the largest TCP port, so this origin is refused as well.
    port_out_of_range.development_origin = "http://localhost:99999";
    EXPECT_EXIT(build_app_context(quellmarch::config::asset_table(), port_out_of_range),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "called unwrap on an error result: .+");
}

TEST_F(ContextBuildDeathTest, APermissionThatNamesNothingIsAFatalStop) {
    using namespace quellmarch::config;
    // Grants window main to a local caller the permission "allow-fly", which core:window has no
    // entry for.
    const GrantDeclaration declaration{{"main"}, {LocalCaller{}}, {{"core:window", "allow-fly"}}};
    EXPECT_EXIT(command_grants(declaration, permission_manifests()),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "core:window:allow-fly names nothing");
    // "core:clipboard" is not one of the thirteen manifest keys, so the reference fails on the
    // manifest before any entry is looked up.
    const GrantDeclaration unknown_manifest{{"main"}, {LocalCaller{}}, {{"core:clipboard", "default"}}};
    EXPECT_EXIT(command_grants(unknown_manifest, permission_manifests()),
                ::testing::ExitedWithCode(platform::kFatalExitCode), "core:clipboard:default names no manifest");
}

}  // namespace
