// The application context built into the program.
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"

namespace {

using quellmarch::config::build_app_context;

platform::AppContext build() { return build_app_context(quellmarch::config::asset_table()); }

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
    ASSERT_EQ(context.config.plugins.size(), 1u);
    EXPECT_EQ(platform::to_json_text(context.config.plugins.at("deep-link")), R"({"desktop":{"schemes":["quellmarch"]}})");
}

TEST(AppContext, PackageInformationAgreesWithTheConfiguration) {
    platform::AppContext context = build();
    const platform::PackageMetadata& package = context.package;
    EXPECT_EQ(package.name, "Quellmarch");
    EXPECT_EQ(package.version, (platform::SemVer{0, 1, 6, {}, {}}));
    EXPECT_EQ(package.version.to_string(), *context.config.version);
    EXPECT_NE(package.authors.data(), nullptr);  // the empty text, not absent
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Quellmarch desktop shell (Host 2)");
    EXPECT_EQ(package.package_name, "quellmarch-desktop");
}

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
        if (version) {
            EXPECT_EQ(version->to_string(), c.canonical);
        }
    }
}

}  // namespace
