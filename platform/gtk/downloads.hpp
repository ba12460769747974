// Downloads: WebKit's download signals turned into the request and finish events
// of the window's download handler.
#pragma once

#include <webkit2/webkit2.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform::gtk {

class GtkApp;

// Handles every download that starts in the application's web context. Each one
// that the window's handler lets proceed ends in exactly one finish.
void connect_downloads(GtkApp& app, WebKitWebContext* context);

// Adds the script that keeps the names that links give their downloads fit for
// the web engine, in every frame of the web views that use the content manager.
void add_download_link_script(WebKitUserContentManager* content);

// The user's download folder: the XDG download directory, else ~/Downloads.
std::filesystem::path user_download_dir();

// The names given to downloads under way. Downloads at once never share a file:
// a name is reserved when it is chosen, by creating its file, and stays reserved
// until its download has ended.
class DownloadNames {
public:
    // Chooses the destination in the folder for the suggested name (see
    // download_file_name) and reserves it: the name itself, else "name (1).ext",
    // "name (2).ext", …, the first that names nothing in the folder (no file, link
    // or folder, and no temporary file of the web engine) and no download under
    // way, created empty and exclusively. An error when no file can be made there.
    Result<std::filesystem::path> reserve(const std::filesystem::path& folder, std::string_view suggested_name);

    // Gives a reserved name back once its download has ended. With
    // remove_if_untouched, the file goes too when it is still the empty one that
    // reserve made (a download refused, or one that failed before it wrote).
    void release(const std::filesystem::path& destination, bool remove_if_untouched);

    bool is_reserved(const std::filesystem::path& path) const;

private:
    struct Made {
        dev_t device = 0;
        ino_t inode = 0;
    };
    bool is_taken(const std::filesystem::path& path) const;

    mutable std::mutex mutex_;
    std::map<std::string, Made> reserved_;  // by path
};

}  // namespace platform::gtk
