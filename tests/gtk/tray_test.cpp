// The tray item's pixmap and its menu labels.
#include "tray.hpp"

#include <gtest/gtest.h>

namespace platform::gtk {
namespace {

TEST(TrayPixmap, ReordersRgbaToArgbInNetworkByteOrder) {
    // Two pixels: opaque red, and half-transparent (straight alpha) teal.
    std::vector<std::uint8_t> rgba = {0xff, 0x00, 0x00, 0xff, 0x00, 0x80, 0x80, 0x40};
    RgbaImage image = RgbaImage::owned(rgba, 2, 1);
    EXPECT_EQ(argb32_pixels(image), (std::vector<std::uint8_t>{0xff, 0xff, 0x00, 0x00, 0x40, 0x00, 0x80, 0x80}));
}

TEST(TrayMenu, LabelsShowUnderscoresLiterally) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Show Quellmarch", "Show Quellmarch"},
        {"Quit", "Quit"},
        {"Save_as", "Save__as"},
        {"__", "____"},
        {"", ""},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(dbusmenu_label(text), label) << text;
}

}  // namespace
}  // namespace platform::gtk
