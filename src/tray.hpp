// The tray icon and its menu: "Show Quellmarch" brings window "main" forward,
// "Quit" ends the application.
#pragma once

#include "platform/app.hpp"

namespace quellmarch {

// Builds the menu ("show" / "Show Quellmarch", "quit" / "Quit") and the tray icon
// (a copy of the default window icon, tooltip "Quellmarch", the menu and its
// handler). The platform's errors are returned; no default window icon is a fatal
// stop "bundled window icon".
platform::Status install_tray(const platform::ApplicationHandle& app);

// Acts on a chosen menu item's id, compared byte for byte: "show" shows, then
// focuses window "main"; "quit" ends the application with exit code 0; any other
// id does nothing.
void handle_menu_event(const platform::ApplicationHandle& app, const platform::MenuEvent& event);

// The tray's menu handler. It holds nothing, so its one call serves both as the
// repeatable and as the one-shot call.
struct MenuEventHandler {
    void operator()(const platform::ApplicationHandle& app, platform::MenuEvent event) const {
        handle_menu_event(app, event);
    }
};

}  // namespace quellmarch
