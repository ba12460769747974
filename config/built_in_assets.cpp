/*
 * Turns the embedded frontend files into the asset table, keyed by path with their Brotli bytes,
 * and wraps the embedded pixels as the default window icon.
 */
#include "config/built_in_assets.hpp"

#include "config/embedded_data.hpp"

namespace quellmarch::config {

platform::AssetTable asset_table() {
    platform::AssetTable table;
    // emplace keeps the first entry for a repeated path.
    for (const embedded::CompressedFile& file : embedded::frontend_files())
        table.entries.emplace(std::string(file.path), file.brotli);
    // No content-security-policy hashes: neither for every page nor for one.
    return table;
}

std::optional<platform::RgbaImage> default_window_icon() {
    return platform::RgbaImage::borrowed(embedded::window_icon_rgba(), embedded::kWindowIconSize,
                                         embedded::kWindowIconSize);
}

}  // namespace quellmarch::config
