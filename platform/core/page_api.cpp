#include "platform/page_api.hpp"

namespace platform {

// The page API scripts are not written yet: no page gets window.__HOST__.
std::span<const std::string_view> page_api_scripts() { return {}; }

}  // namespace platform
