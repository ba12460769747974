#include "shell_test_support.hpp"

namespace shell_test {

const std::array<std::uint8_t, 32 * 32 * 4>& icon_pixels() {
    static const auto pixels = [] {
        std::array<std::uint8_t, 32 * 32 * 4> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        return bytes;
    }();
    return pixels;
}

// GCC 12 sees the vector alternative of the image's bytes as possibly
// uninitialised when a borrowed image is made inline (a false positive of its
// maybe-uninitialized analysis, seen in sanitizer builds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
platform::RgbaImage test_icon() { return platform::RgbaImage::borrowed(icon_pixels(), 32, 32); }
#pragma GCC diagnostic pop

platform::AppContext test_context(bool with_icon) {
    platform::AppContext context = quellmarch::config::build_app_context(quellmarch::config::asset_table());
    if (with_icon) context.default_window_icon = test_icon();
    else context.default_window_icon.reset();
    return context;
}

}  // namespace shell_test
