/*
 * Tests the default window icon. config::default_window_icon gives a 32 × 32 RGBA image whose
 * pixels point straight at the embedded static data, and the app context built from the asset
 * table carries the same pixel pointer. The pixels are compared with the first image in
 * icons/icon.ico and with icons/32x32.png. The alpha channel is checked at the corners, at the
 * centre, in the margin and by a count of pixel kinds.
 */
#include <gtest/gtest.h>

#include <array>
#include <iostream>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "config/embedded_data.hpp"
#include "support/image_files.hpp"

namespace {

namespace config = quellmarch::config;
using test_support::read_file;

const std::filesystem::path kIcons = QUELLMARCH_ICONS_DIR;
constexpr std::uint32_t kSize = 32;

// Throws rather than asserting so that it can return the image; gtest reports the exception as a
// test failure.
platform::RgbaImage icon() {
    auto image = config::default_window_icon();
    if (!image) throw std::runtime_error("no default window icon");
    return *image;
}

// Pixels are row-major, four bytes each, with alpha last. For example, (16,16) gives
// (16·32+16)·4+3 = 2115. The cast to size_t comes before the multiply.
std::uint8_t alpha_at(const platform::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    return image.rgba()[(static_cast<std::size_t>(y) * image.width() + x) * 4 + 3];
}

TEST(DefaultWindowIcon, Is32By32PixelsReferredToInPlace) {
    const auto image = config::default_window_icon();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), kSize);
    EXPECT_EQ(image->height(), kSize);
    // 4096 = 32 · 32 pixels · 4 bytes.
    EXPECT_EQ(image->rgba().size(), 4096u);
    EXPECT_TRUE(image->has_consistent_size());
    // The program's static pixel data itself, not a copy of it.
    EXPECT_TRUE(image->refers_to_static_data());
    // Pointer equality, not equal contents, shows that the pixels were not copied.
    EXPECT_EQ(image->rgba().data(), config::embedded::window_icon_rgba().data());
}

// The context built at start-up carries the icon without copying its pixels.
TEST(DefaultWindowIcon, TheAppContextRefersToTheStaticPixels) {
    const platform::AppContext context = config::build_app_context(config::asset_table());
    ASSERT_TRUE(context.default_window_icon.has_value());
    EXPECT_EQ(context.default_window_icon->width(), kSize);
    EXPECT_EQ(context.default_window_icon->height(), kSize);
    EXPECT_EQ(context.default_window_icon->rgba().data(), config::embedded::window_icon_rgba().data());
}

TEST(DefaultWindowIcon, CornersAreTransparentAndCentreIsOpaque) {
    const auto image = icon();
    for (auto [x, y] : std::array<std::pair<std::uint32_t, std::uint32_t>, 4>{{{0, 0}, {31, 0}, {0, 31}, {31, 31}}})
        EXPECT_EQ(alpha_at(image, x, y), 0) << "corner " << x << "," << y;
    EXPECT_EQ(alpha_at(image, 16, 16), 255);
    EXPECT_EQ(alpha_at(image, 15, 15), 255);
}

// The pixels are exactly those of the icon group's 32 × 32 image (the group's
// first) and of icons/32x32.png, read with libpng's own RGBA decoding.
TEST(DefaultWindowIcon, EqualsTheIconGroups32PixelImage) {
    const auto image = icon();
    const std::vector<std::uint8_t> pixels(image.rgba().begin(), image.rgba().end());

    const auto ico = read_file(kIcons / "icon.ico");
    // In the ICO header, the 16-bit value at offset 4 is the image count. Directory entries start
    // at offset 6, and each entry's first byte is the image width.
    ASSERT_GE(test_support::le16(ico, 4), 1);
    ASSERT_EQ(ico[6], kSize);  // the first entry's width
    // The first entry gives the image's offset at +12 and its byte length at +8. That image is
    // decoded as a PNG.
    const std::span<const std::uint8_t> first(ico.data() + test_support::le32(ico, 6 + 12),
                                              test_support::le32(ico, 6 + 8));
    const auto from_group = test_support::decode_png(first);
    EXPECT_EQ(from_group.width, kSize);
    EXPECT_EQ(from_group.height, kSize);
    EXPECT_EQ(from_group.pixels, pixels);

    const auto png = read_file(kIcons / "32x32.png");
    EXPECT_EQ(test_support::decode_png(png).pixels, pixels);
}

TEST(DefaultWindowIcon, PixelCensusAndShadow) {
    const auto image = icon();
    int opaque = 0, transparent = 0, partial = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const std::uint8_t alpha = alpha_at(image, x, y);
            opaque += alpha == 255;
            transparent += alpha == 0;
            partial += alpha != 0 && alpha != 255;
            // Outside the 26 × 26 tile there is only the faint shadow.
            const bool margin = x < 3 || x >= 29 || y < 3 || y >= 29;
            if (margin) {
                EXPECT_LT(alpha, 10) << "margin pixel " << x << "," << y;
            }
        }
    }
    std::cout << "default window icon census: " << opaque << " opaque, " << transparent << " fully transparent, "
              << partial << " partly transparent\n";
    // 484 + 220 + 320 = 1024 = 32 · 32, so every pixel falls into exactly one of the three counts.
    EXPECT_EQ(opaque, 484);
    EXPECT_EQ(transparent, 220);
    EXPECT_EQ(partial, 320);
}

}  // namespace
