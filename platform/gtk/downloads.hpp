// Downloads: WebKit's download signals turned into the request and finish events
// of the window's download handler.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace platform::gtk {

class GtkApp;

// Handles every download that starts in the application's web context.
void connect_downloads(GtkApp& app, WebKitWebContext* context);

// The user's download folder: the XDG download directory, else ~/Downloads.
std::filesystem::path user_download_dir();

// A path in the folder for the suggested name that names no existing file: the
// name itself, else "name (1).ext", "name (2).ext", …. A name that is empty, "."
// or "..", or that holds a slash, is reduced to something that stays in the folder.
std::filesystem::path unique_destination(const std::filesystem::path& folder, std::string_view suggested_name);

}  // namespace platform::gtk
