// The platform's page code: the scripts that give every main-frame document the
// page global window.__HOST__ and its service members.
#pragma once

#include <span>
#include <string_view>

namespace platform {

// In their order: the core page API (window.__HOST__), then the members of the
// deep-link, notification and opener services. Static texts of the program.
std::span<const std::string_view> page_api_scripts();

}  // namespace platform
