// The tray item's pixmap, its menu labels and the pauses between its tries to
// register with a watcher.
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

TEST(TrayRegistration, PausesDoubleFromATenthOfASecondAndTheTriesEnd) {
    const std::vector<std::pair<unsigned, std::optional<unsigned>>> cases = {
        {0, std::nullopt},  // nothing tried yet: nothing to wait for
        {1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1600}, {6, 3200},
        {7, 3200},  // no longer than a few seconds
        {8, std::nullopt}, {9, std::nullopt}, {1000, std::nullopt},
    };
    for (const auto& [tries, delay] : cases) EXPECT_EQ(registration_retry_delay_ms(tries), delay) << tries;
}

}  // namespace
}  // namespace platform::gtk
