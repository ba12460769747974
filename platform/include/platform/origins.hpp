// The origins that the platform serves itself.
#pragma once

#include <string_view>

#include "platform/url.hpp"

namespace platform {

// The custom scheme of the platform's asset origin, registered with the web view as
// secure and CORS-enabled, and the origin itself.
inline constexpr std::string_view kLocalAssetScheme = "host-asset";
inline constexpr std::string_view LOCAL_ASSET_ORIGIN = "host-asset://localhost";

// Whether a page at this URL was served by the platform itself (a local caller).
inline bool is_local_asset_url(const Url& url) { return url.scheme == kLocalAssetScheme; }

}  // namespace platform
