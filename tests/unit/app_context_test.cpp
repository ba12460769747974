// The application context built into the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/testing/in_memory.hpp"

namespace {

using quellmarch::config::build_app_context;

// Every test builds from the same compiled-in asset table, and nothing else is passed in, so any
// difference between two builds would have to come from outside state.
platform::AppContext build() { return build_app_context(quellmarch::config::asset_table()); }

// The optional fields are checked with EXPECT_FALSE, so one that is present but empty still fails.
// The bundle icon list must match in both content and order.
TEST(AppContext, CarriesTheIdentityAndVersionOfTheProgram) {
    platform::AppContext context = build();
    const platform::ShellConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Quellmarch");
    EXPECT_EQ(config.version, "0.1.6");
    EXPECT_EQ(config.identifier, "com.dovrantel.quellmarch");
    EXPECT_EQ(config.build.frontend_folder, "../frontend");
    EXPECT_FALSE(config.build.dev_url);
    EXPECT_TRUE(config.app.windows.empty());
    EXPECT_TRUE(config.app.global_page_api);
    EXPECT_FALSE(config.app.content_security_policy);
    EXPECT_FALSE(config.app.dev_content_security_policy);
    EXPECT_FALSE(config.app.has_tray_icon);
    EXPECT_EQ(config.bundle.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, TheDeepLinkServiceIsTheOnlyPluginSetting) {
    platform::AppContext context = build();
    // ASSERT on the size stops the test before at() is used when the map does not hold exactly one
    // entry.
    ASSERT_EQ(context.config.plugins.size(), 1u);
    // The settings are compared as serialized JSON text, so the member order and the spacing of
    // the serializer are part of what is checked.
    EXPECT_EQ(platform::to_json_text(context.config.plugins.at("deep-link")), R"({"desktop":{"schemes":["quellmarch"]}})");
}

TEST(AppContext, PackageInformationAgreesWithTheConfiguration) {
    platform::AppContext context = build();
    const platform::PackageMetadata& package = context.package;
    EXPECT_EQ(package.name, "Quellmarch");
    EXPECT_EQ(package.version, (platform::SemVer{0, 1, 6, {}, {}}));
    // Printing the parsed version back must give exactly the configured version text, which ties
    // the package record to the configuration.
    EXPECT_EQ(package.version.to_string(), *context.config.version);
    EXPECT_NE(package.authors.data(), nullptr);  // the empty text, not absent
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Quellmarch desktop shell (Host 2)");
    EXPECT_EQ(package.package_name, "quellmarch-desktop");
}

// The resolved authority holds grants only: no denials, no scopes of either kind, and app commands
// are not gated. Only the presence of page_api_scripts is checked here; its content is checked
// further down.
TEST(AppContext, HasNoApplicationOrTrayIconAndThePlainIsolationMode) {
    platform::AppContext context = build();
    EXPECT_FALSE(context.application_icon);
    EXPECT_FALSE(context.tray_icon);
    EXPECT_EQ(context.isolation, platform::IsolationMode::Plain);
    ASSERT_TRUE(context.authority);
    EXPECT_TRUE(context.authority->resolved().command_denials.empty());
    EXPECT_TRUE(context.authority->resolved().grant_scopes.empty());
    EXPECT_TRUE(context.authority->resolved().plugin_scopes.empty());
    EXPECT_FALSE(context.authority->resolved().gates_app_commands);
    ASSERT_TRUE(context.page_api_scripts);
}

// One line for each grant: its key, its caller, its patterns and its scope.
std::vector<std::string> describe(const platform::CommandGrants& grants) {
    // Grants are turned into text lines so that two resolved authorities can be compared without
    // an equality operator on the grant types. Lines follow the iteration order of the map and of
    // each list, so that order is part of the comparison.
    std::vector<std::string> lines;
    for (const auto& [key, list] : grants) {
        for (const auto& grant : list) {
            std::string line = key;
            // A remote caller is written with its pattern text and with the parsed protocol,
            // hostname, port and pathname. Any other caller context is written as local.
            if (const auto* remote = std::get_if<platform::RemoteOriginPattern>(&grant.caller_context))
                line += " remote " + remote->text + " " + remote->pattern.protocol() + " " +
                        remote->pattern.hostname() + " " + remote->pattern.port() + " " + remote->pattern.pathname();
            else
                line += " local";
            for (const auto& pattern : grant.window_patterns) line += " window " + pattern.text();
            for (const auto& pattern : grant.webview_patterns) line += " webview " + pattern.text();
            // Only the scope's reference number is written. Its content is compared separately
            // through the describe of grant_scopes.
            if (grant.scope_ref) line += " scope " + std::to_string(*grant.scope_ref);
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Each scope's id is followed by its allowed and denied lists dumped as JSON, in map order. No
// separators are written, so the text is only for comparing.
std::string describe(const std::map<std::uint64_t, platform::ResolvedScope>& scopes) {
    std::string text;
    for (const auto& [id, scope] : scopes)
        text += std::to_string(id) + platform::Json(scope.allowed).dump() + platform::Json(scope.denied).dump();
    return text;
}

// Everything that the two records hold, field by field.
void expect_equal_content(const platform::AppContext& a, const platform::AppContext& b) {
    // The icon, assets and authority are compared through their accessors and not as whole
    // objects, so that each part can report its own difference.
    EXPECT_EQ(a.config, b.config);
    // ASSERT stops before a null asset or authority pointer would be dereferenced.
    ASSERT_TRUE(a.assets && b.assets);
    // The path lists are equal before the loop, so every lookup below asks both sides for a path
    // they both list.
    ASSERT_EQ(a.assets->paths(), b.assets->paths());
    for (const std::string& path : a.assets->paths()) {
        EXPECT_EQ(a.assets->get(path), b.assets->get(path)) << path;
        EXPECT_EQ(a.assets->csp_hashes(path), b.assets->csp_hashes(path)) << path;
    }
    ASSERT_EQ(a.default_window_icon.has_value(), b.default_window_icon.has_value());
    if (a.default_window_icon) {
        EXPECT_EQ(a.default_window_icon->width(), b.default_window_icon->width());
        EXPECT_EQ(a.default_window_icon->height(), b.default_window_icon->height());
        // The icons are compared by their size and their RGBA pixels.
        EXPECT_TRUE(std::ranges::equal(a.default_window_icon->rgba(), b.default_window_icon->rgba()));
    }
    EXPECT_EQ(a.application_icon, b.application_icon);
    // Only the presence of the tray icon is compared.
    EXPECT_EQ(a.tray_icon.has_value(), b.tray_icon.has_value());
    EXPECT_EQ(a.package, b.package);
    EXPECT_EQ(a.isolation, b.isolation);
    ASSERT_TRUE(a.authority && b.authority);
    EXPECT_EQ(a.authority->manifests(), b.authority->manifests());
    const auto& first = a.authority->resolved();
    const auto& second = b.authority->resolved();
    EXPECT_EQ(describe(first.command_grants), describe(second.command_grants));
    EXPECT_EQ(describe(first.command_denials), describe(second.command_denials));
    EXPECT_EQ(describe(first.grant_scopes), describe(second.grant_scopes));
    // Plugin scopes are compared by count only.
    EXPECT_EQ(first.plugin_scopes.size(), second.plugin_scopes.size());
    EXPECT_EQ(first.gates_app_commands, second.gates_app_commands);
    EXPECT_EQ(a.page_api_scripts, b.page_api_scripts);
}

// Changes what a build could read from outside and puts it back afterwards: the
// environment, the working directory (with decoy files where the program's own
// files would be) and the command line.
class ChangedSurroundings {
public:
    ChangedSurroundings() {
        // Each previous value, or its absence, is saved before any setenv, so that the destructor
        // can either restore or unset each variable.
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("QUELLMARCH_WEB_URL", "https://elsewhere.example/app", 1);
        ::setenv("HOME", "/nonexistent-home", 1);
        ::setenv("LANG", "tr_TR.UTF-8", 1);
        ::setenv("LC_ALL", "tr_TR.UTF-8", 1);
        ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
        ::setenv("XDG_DATA_HOME", "/nonexistent-data", 1);
        ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime", 1);

        // The process id in the folder name keeps test processes that run at the same time from
        // sharing one decoy folder.
        std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("quellmarch-context-" + std::to_string(::getpid()));
        folder_ = base;
        std::filesystem::create_directories(folder_ / "frontend");
        std::filesystem::create_directories(folder_ / "icons");
        // The decoy files sit where a build that read the working directory would find a page, an
        // icon, a configuration and package data. Each offers values that differ from the built-in
        // ones.
        std::ofstream(folder_ / "frontend" / "index.html") << "<!doctype html><p>not the built-in page</p>";
        std::ofstream(folder_ / "icons" / "32x32.png") << "not an icon";
        std::ofstream(folder_ / "quellmarch.conf.json") << R"({"identifier":"org.example.other","version":"9.9.9"})";
        std::ofstream(folder_ / "package.json") << R"({"name":"other","version":"9.9.9"})";
        previous_directory_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);

        // The command line offers a deep-link URL, an identifier flag and an environment-style
        // assignment, each with a different value.
        platform::testing::InMemoryRuntime::instance().set_command_line(
            {"/usr/bin/quellmarch-desktop", "quellmarch://open?x=1", "--identifier=org.example.other",
             "QUELLMARCH_WEB_URL=https://elsewhere.example/"});
    }
    ~ChangedSurroundings() {
        // The destructor returns to the old directory before it removes the folder, which is the
        // current directory until then.
        std::filesystem::current_path(previous_directory_);
        // The error_code overload of remove_all reports failure instead of throwing, so cleanup
        // cannot throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        // Resetting the runtime drops the command line that was set above, so later tests do not
        // see it.
        platform::testing::InMemoryRuntime::instance().reset();
    }
    ChangedSurroundings(const ChangedSurroundings&) = delete;
    ChangedSurroundings& operator=(const ChangedSurroundings&) = delete;

private:
    // Only the variables named here are restored, so each one set in the constructor must be
    // listed.
    static constexpr const char* kVariables[] = {"QUELLMARCH_WEB_URL", "HOME", "LANG", "LC_ALL",
                                                 "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    std::filesystem::path folder_;
    std::filesystem::path previous_directory_;
};

TEST(AppContext, NothingFromTheEnvironmentTheWorkingDirectoryOrTheCommandLineGetsIn) {
    platform::AppContext before = build();
    // The surroundings exist only inside the lambda and are restored when it returns, while before
    // was built under the original ones.
    platform::AppContext after = [] {
        ChangedSurroundings changed;
        return build();
    }();
    expect_equal_content(before, after);
    // And the values are the program's own, not what the surroundings offered.
    EXPECT_EQ(after.config.identifier, "com.dovrantel.quellmarch");
    EXPECT_EQ(after.package.version.to_string(), "0.1.6");
}

// A file that cannot be opened records a failure and yields empty text, which the non-empty check
// at the call site also catches.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppContext, HoldsExactlyTheFourPageApiScriptsInTheirOrder) {
    platform::AppContext context = build();
    ASSERT_TRUE(context.page_api_scripts);
    const std::filesystem::path folder = QUELLMARCH_PAGE_API_DIR;
    // The core page API first (it makes window.__HOST__), then the members of the
    // deep-link, notification and opener services.
    const std::vector<std::string> expected = {
        read_file(folder / "host_api.js"), read_file(folder / "deep_link_api.js"),
        read_file(folder / "notification_api.js"), read_file(folder / "opener_api.js")};
    ASSERT_EQ(context.page_api_scripts->size(), 4u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // An empty expected text would let an empty script pass the equality below, so each
        // expected file must have content.
        ASSERT_FALSE(expected[i].empty()) << i;
        EXPECT_EQ((*context.page_api_scripts)[i], expected[i]) << "script " << i;
    }
    // Referred to in place: the same static texts in every context.
    platform::AppContext other = build();
    // data() pointers are compared rather than contents, so both contexts must view the same
    // storage and not copies of it.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ((*context.page_api_scripts)[i].data(), (*other.page_api_scripts)[i].data()) << i;
}

// This is a lighter check than expect_equal_content: the command grants are compared by count
// only, and the icons by presence only.
TEST(AppContext, TwoBuildsAreEqualInContent) {
    platform::AppContext first = build();
    platform::AppContext second = build();
    EXPECT_EQ(first.config, second.config);
    EXPECT_EQ(first.package, second.package);
    EXPECT_EQ(first.default_window_icon.has_value(), second.default_window_icon.has_value());
    EXPECT_EQ(first.assets->paths(), second.assets->paths());
    EXPECT_EQ(first.authority->manifests(), second.authority->manifests());
    EXPECT_EQ(first.authority->resolved().command_grants.size(), second.authority->resolved().command_grants.size());
    EXPECT_EQ(*first.page_api_scripts, *second.page_api_scripts);
}

TEST(SemVer, ParsesVersionsAndRefusesWhatIsNotOne) {
    struct Case {
        const char* text;
        bool ok;
        const char* canonical;
    };
    // canonical is only read for accepted cases. Rejected forms include leading zeros in a number
    // or in a numeric prerelease identifier, an empty or malformed prerelease, a prefix, a missing
    // or an extra component, and a twenty-digit major that is larger than 64 bits hold. Build
    // metadata such as 001 may keep its leading zeros.
    const std::vector<Case> cases = {
        {"0.1.6", true, "0.1.6"},
        {"1.0.0-alpha.1+build.5", true, "1.0.0-alpha.1+build.5"},
        {"1.0.0+001", true, "1.0.0+001"},
        {"0.1", false, ""},
        {"01.1.6", false, ""},
        {"1.0.0-01", false, ""},
        {"1.0.0-", false, ""},
        {"1.0.0-a..b", false, ""},
        {"1.0.0-a_b", false, ""},
        {"v1.0.0", false, ""},
        {"1.0.0.0", false, ""},
        {"", false, ""},
        {"99999999999999999999.0.0", false, ""},
    };
    for (const auto& c : cases) {
        auto version = platform::parse_version(c.text);
        EXPECT_EQ(version.ok(), c.ok) << c.text;
        // The version tests true only after a successful parse, so to_string is reached only for
        // accepted texts.
        if (version) {
            EXPECT_EQ(version->to_string(), c.canonical);
        }
    }
}

}  // namespace
