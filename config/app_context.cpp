/*
 * Builds the one record the platform runs on, from values compiled into the program. shell_config
 * gives the product fields, bundle icons and the deep-link plugin section; package_metadata parses
 * the version text. build_app_context joins these with the embedded assets, the default window
 * icon and a permission authority made from the manifests and the grants resolved against them.
 */
#include "config/app_context.hpp"

#include "config/built_in_assets.hpp"
#include "config/permission_tables.hpp"

namespace quellmarch::config {

platform::ShellConfig shell_config() {
    platform::ShellConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);

    // The frontend folder, relative to the configuration's own folder.
    config.build.frontend_folder = "../frontend";

    config.bundle.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                  "icons/icon.ico"};
    // Each platform's bundle section keeps the platform's defaults.
    platform::config_section_defaults(config.bundle.linux);
    platform::config_section_defaults(config.bundle.macos);
    platform::config_section_defaults(config.bundle.windows);

    // No window is declared: the shell creates window "main" itself.
    config.app.global_page_api = true;

    // The deep-link service handles the scheme "quellmarch".
    platform::Json schemes = platform::Json::array({"quellmarch"});
    platform::Json desktop = platform::Json::object();
    desktop["schemes"] = std::move(schemes);
    platform::Json deep_link = platform::Json::object();
    deep_link["desktop"] = std::move(desktop);
    // Any existing "deep-link" entry is replaced by {"desktop": {"schemes": [...]}} holding the
    // one scheme.
    config.plugins.insert_or_assign("deep-link", std::move(deep_link));
    return config;
}

// version_text comes from BuiltInTexts, so a test can pass a version that does not parse here.
platform::PackageMetadata package_metadata(std::string_view version_text) {
    platform::PackageMetadata package;
    package.name = std::string(kProductName);
    package.version = platform::unwrap(platform::parse_version(version_text));
    package.authors = "";
    package.description = PACKAGE_DESCRIPTION;
    package.package_name = kPackageName;
    return package;
}

platform::AppContext build_app_context(platform::AssetTable assets, const BuiltInTexts& texts) {
    platform::ShellConfig config = shell_config();
    auto asset_provider = std::make_unique<platform::EmbeddedAssets>(std::move(assets));
    std::string version_text(texts.version);
    platform::PackageMetadata package = package_metadata(version_text);
    // The grants are resolved against the manifests while they are still held here; both are moved
    // into the authority only afterwards.
    platform::PermissionManifests manifests = permission_manifests();
    platform::ResolvedPermissions resolved = resolved_permissions(manifests, texts);
    auto authority = std::make_unique<platform::PermissionAuthority>(
        platform::new_permission_authority(std::move(manifests), std::move(resolved)));

    platform::AppContext context;
    context.config = std::move(config);
    context.assets = std::move(asset_provider);
    context.default_window_icon = default_window_icon();
    // Only the window icon is set; the application and tray icons stay empty.
    context.application_icon = std::nullopt;
    context.tray_icon = std::nullopt;
    context.package = std::move(package);
    context.isolation = platform::IsolationMode::Plain;
    context.authority = std::move(authority);
    auto scripts = platform::page_api_scripts();
    // The views refer to the texts that page_api_scripts yields.
    context.page_api_scripts = std::vector<std::string_view>(scripts.begin(), scripts.end());
    return context;
}

// Uses the default BuiltInTexts.
platform::AppContext context_thread_body(platform::AssetTable assets) { return build_app_context(std::move(assets)); }

}  // namespace quellmarch::config
