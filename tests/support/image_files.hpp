// Helpers for tests that read image and resource files: whole-file reads,
// little- and big-endian fields, and PNG headers and pixels (decoded with libpng,
// independently of the build tools' own decoder).
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path.string());
    return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Bounds-checked reads; a field past the end is a malformed file.
inline void need(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset)
        throw std::runtime_error("truncated: " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                                 " of " + std::to_string(bytes.size()));
}
inline std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    need(bytes, offset, 2);
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    need(bytes, offset, 4);
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}
inline std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    need(bytes, offset, 4);
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

struct PngHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t bit_depth;
    std::uint8_t colour_type;  // 6: RGBA
};

// The IHDR fields of a PNG, or nothing when the bytes are not a PNG.
inline std::optional<PngHeader> png_header(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 33 || !std::equal(signature, signature + 8, bytes.begin())) return std::nullopt;
    if (be32(bytes, 8) != 13 || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) return std::nullopt;
    return PngHeader{be32(bytes, 16), be32(bytes, 20), bytes[24], bytes[25]};
}

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes pixels;  // straight alpha, rows from the top
};

inline Rgba decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        throw std::runtime_error(std::string("not a PNG: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    Rgba out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot decode PNG: ") + image.message);
    return out;
}

}  // namespace test_support
