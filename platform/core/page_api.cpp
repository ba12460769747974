/*
 * Lists the JavaScript sources for the host, deep-link, notification and opener page APIs, in one
 * fixed order, for pages to load.
 */
#include "platform/page_api.hpp"

#include <array>

#include "page_api_scripts.hpp"

namespace platform {

std::span<const std::string_view> page_api_scripts() {
    static const std::array<std::string_view, 4> scripts = {HOST_API_SCRIPT, DEEP_LINK_API_SCRIPT,
                                                            NOTIFICATION_API_SCRIPT, OPENER_API_SCRIPT};
    return scripts;
}

}  // namespace platform
