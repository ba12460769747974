// What the program carries built in: the table of web assets and the default
// window icon.
#pragma once

#include <optional>

#include "platform/platform.hpp"

namespace quellmarch::config {

// ASSET_TABLE: the frontend folder's files, Brotli-compressed when the program was built.
platform::AssetTable asset_table();

// DEFAULT_WINDOW_ICON, referring to the program's static pixel data.
std::optional<platform::RgbaImage> default_window_icon();

}  // namespace quellmarch::config
