/*
 * Builds the tray menu and icon during setup and dispatches later menu choices. install_tray makes
 * both items, the menu and the icon copy, then hands them with MenuEventHandler to the tray
 * builder, through which each choice reaches handle_menu_event.
 */
#include "src/tray.hpp"

#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "platform/fatal.hpp"

namespace quellmarch {
namespace {

// The same constants name the items when they are built and are matched in handle_menu_event, so
// changing one here changes both sides.
constexpr std::string_view kShowId = "show";
constexpr std::string_view kQuitId = "quit";

}  // namespace

platform::Status install_tray(const platform::ApplicationHandle& app) {
    platform::Result<platform::MenuItem> show =
        app.new_menu_item(std::string(kShowId), "Show Quellmarch", /*enabled=*/true, std::nullopt);
    // Each platform failure ends the build at once and its error is returned to the caller.
    if (!show) return show.error();
    platform::Result<platform::MenuItem> quit = app.new_menu_item(std::string(kQuitId), "Quit", /*enabled=*/true, std::nullopt);
    if (!quit) return quit.error();
    platform::Result<platform::Menu> menu = app.new_menu({*show, *quit});
    if (!menu) return menu.error();

    // A copy refers to pixels that the program stores where they are.
    std::optional<platform::RgbaImage> icon = app.app_default_icon();
    if (!icon) platform::fatal_error("bundled window icon");

    platform::TrayBuilder tray = platform::new_tray_builder();
    tray.set_tray_icon(std::move(*icon));
    tray.set_tray_tooltip(std::string(config::kProductName));
    tray.set_tray_menu(std::move(*menu));
    tray.set_tray_menu_handler(MenuEventHandler{});
    platform::Result<platform::TrayIcon> built = std::move(tray).build_tray(app);
    if (!built) return built.error();
    return {};
}

void handle_menu_event(const platform::ApplicationHandle& app, const platform::MenuEvent& event) {
    if (event.id == kShowId) {
        // When no window "main" is found, "show" does nothing; the results of showing and focusing
        // are discarded.
        if (std::optional<platform::ShellWindow> window = app.find_window(config::kMainWindowLabel)) {
            (void)window->show_window();
            (void)window->focus_window();
        }
    } else if (event.id == kQuitId) {
        app.exit_app(0);
    }
}

}  // namespace quellmarch
