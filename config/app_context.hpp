// The application context: the one record with which the platform runs the
// program, built once at start-up from values compiled into the program.
#pragma once

#include <string_view>

#include "platform/platform.hpp"

namespace quellmarch::config {

inline constexpr std::string_view kProductName = "Quellmarch";
inline constexpr std::string_view kVersion = "0.1.6";
inline constexpr std::string_view kIdentifier = "com.dovrantel.quellmarch";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Quellmarch desktop shell (Host 2)";
inline constexpr std::string_view kPackageName = "quellmarch-desktop";
// The default web application origin: the page loaded when QUELLMARCH_WEB_URL cannot
// be read, and the first remote origin of every grant.
inline constexpr std::string_view kDefaultWebAppOrigin = "https://app.quellmarch.io";
inline constexpr std::string_view kDevelopmentOrigin = "http://localhost:3000";
inline constexpr std::string_view kMainWindowLabel = "main";

// The built-in texts that building the context parses. Only tests change them, to
// show what a text that no longer parses does.
struct BuiltInTexts {
    std::string_view version = kVersion;
    std::string_view default_web_app_origin = kDefaultWebAppOrigin;
    std::string_view development_origin = kDevelopmentOrigin;
    std::string_view window_label_pattern = kMainWindowLabel;
};

platform::ShellConfig shell_config();
platform::PackageMetadata package_metadata(std::string_view version_text);

// Builds the complete context; a built-in text that does not parse is a fatal stop.
platform::AppContext build_app_context(platform::AssetTable assets, const BuiltInTexts& texts = {});

// The body of the context-creation thread.
platform::AppContext context_thread_body(platform::AssetTable assets);

}  // namespace quellmarch::config
