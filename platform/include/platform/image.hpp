#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace platform {

// An image as raw pixels: 4 bytes per pixel (red, green, blue, alpha; straight
// alpha), rows from the top. The bytes are either owned or a reference to static
// data of the program.
class RgbaImage {
public:
    static RgbaImage borrowed(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
        return RgbaImage(rgba, width, height);
    }
    static RgbaImage owned(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
        return RgbaImage(std::move(rgba), width, height);
    }

    std::span<const std::uint8_t> rgba() const {
        if (auto* view = std::get_if<std::span<const std::uint8_t>>(&bytes_)) return *view;
        return std::get<std::vector<std::uint8_t>>(bytes_);
    }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool refers_to_static_data() const { return std::holds_alternative<std::span<const std::uint8_t>>(bytes_); }
    // Whether the byte count is four times width times height.
    bool has_consistent_size() const {
        return rgba().size() == static_cast<std::uint64_t>(width_) * height_ * 4;
    }

private:
    // One constructor per kind, each building its alternative in place.
    RgbaImage(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
        : bytes_(std::in_place_index<0>, rgba), width_(width), height_(height) {}
    RgbaImage(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
        : bytes_(std::in_place_index<1>, std::move(rgba)), width_(width), height_(height) {}

    // A copy of a borrowed image still refers to the static bytes; owned bytes are copied.
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> bytes_;
    std::uint32_t width_;
    std::uint32_t height_;
};

}  // namespace platform
