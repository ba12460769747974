// The platform's asset origin, LOCAL_ASSET_ORIGIN: a custom scheme of the web
// context, registered secure and CORS-enabled, that serves the asset provider's
// entries by their exact path (decompressed on each request) and answers 404
// for anything else.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/assets.hpp"

namespace platform::gtk {

// The provider must outlive the web context.
void register_asset_scheme(WebKitWebContext* context, const AssetProvider* assets);

}  // namespace platform::gtk
