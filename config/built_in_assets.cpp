#include "config/built_in_assets.hpp"

namespace quellmarch::config {

// Nothing is embedded yet: no assets and no icon.
platform::AssetTable asset_table() { return {}; }

std::optional<platform::RgbaImage> default_window_icon() { return std::nullopt; }

}  // namespace quellmarch::config
