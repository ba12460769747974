// Data that the build tools generate into the program from the source tree: the
// frontend folder's files, Brotli-compressed (tools/embed_assets), and the pixels
// of icons/32x32.png (tools/embed_icon). Static data, referred to in place.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quellmarch::config::embedded {

struct CompressedFile {
    std::string_view path;                // "/" followed by the path inside the frontend folder
    std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

// Every file of the frontend folder, in the order of their paths.
std::span<const CompressedFile> frontend_files();

inline constexpr std::uint32_t kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSize} * kWindowIconSize * 4;

// The default window icon: RGBA, straight alpha, rows from the top.
std::span<const std::uint8_t, kWindowIconBytes> window_icon_rgba();

}  // namespace quellmarch::config::embedded
