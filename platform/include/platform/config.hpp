// The platform's configuration model: what an application declares about itself,
// with the platform's defaults for every section that it leaves unset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform {

// A semantic version (Semantic Versioning 2.0.0).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;     // dot-separated identifiers
    std::vector<std::string> build_metadata;  // dot-separated identifiers

    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

Result<SemVer> parse_version(std::string_view text);

struct BuildSettings {
    std::string frontend_folder;
    std::optional<std::string> dev_url;
    friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

// Packaging settings of one other operating system's package; the platform's
// packager fills them.
struct LinuxPackageSettings {
    std::vector<std::string> depends;
    std::optional<std::string> desktop_template;
    friend bool operator==(const LinuxPackageSettings&, const LinuxPackageSettings&) = default;
};
struct MacosPackageSettings {
    std::optional<std::string> minimum_system_version;
    std::vector<std::string> frameworks;
    friend bool operator==(const MacosPackageSettings&, const MacosPackageSettings&) = default;
};
struct WindowsPackageSettings {
    std::optional<std::string> digest_algorithm;
    std::optional<std::string> certificate_thumbprint;
    bool webview_install_bootstrapper = true;
    friend bool operator==(const WindowsPackageSettings&, const WindowsPackageSettings&) = default;
};

// The platform's defaults for a packaging sub-section.
void config_section_defaults(LinuxPackageSettings& section);
void config_section_defaults(MacosPackageSettings& section);
void config_section_defaults(WindowsPackageSettings& section);

struct BundleSettings {
    std::vector<std::string> bundle_icons;
    LinuxPackageSettings linux;
    MacosPackageSettings macos;
    WindowsPackageSettings windows;
    friend bool operator==(const BundleSettings&, const BundleSettings&) = default;
};

struct WindowConfig {
    std::string label;
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct AppSettings {
    std::vector<WindowConfig> windows;
    bool global_page_api = false;
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool has_tray_icon = false;
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Plugin name → the JSON value that the named service reads when it is set up.
using PluginSettings = std::unordered_map<std::string, Json>;

struct ShellConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    BuildSettings build;
    BundleSettings bundle;
    AppSettings app;
    PluginSettings plugins;
    friend bool operator==(const ShellConfig&, const ShellConfig&) = default;
};

struct PackageMetadata {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
    friend bool operator==(const PackageMetadata&, const PackageMetadata&) = default;
};

}  // namespace platform
