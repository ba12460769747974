// The record that an application hands to the platform to run with.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/assets.hpp"
#include "platform/config.hpp"
#include "platform/image.hpp"
#include "platform/permissions.hpp"

namespace platform {

// How page calls reach the gate: straight (plain), with no isolation layer.
enum class IsolationMode { Plain };

struct AppContext {
    ShellConfig config;
    std::unique_ptr<AssetProvider> assets;
    std::optional<RgbaImage> default_window_icon;
    std::optional<std::vector<std::uint8_t>> application_icon;
    std::optional<RgbaImage> tray_icon;
    PackageMetadata package;
    IsolationMode isolation = IsolationMode::Plain;
    std::unique_ptr<PermissionAuthority> authority;
    std::optional<std::vector<std::string_view>> page_api_scripts;
};

}  // namespace platform
