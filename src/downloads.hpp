// The download policy: a download proceeds only from the web application's own
// origin over http or https, keeps the destination the platform proposed, and
// each finished download is reported in a notification.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/app.hpp"
#include "platform/sync.hpp"
#include "platform/url.hpp"

namespace quellmarch {

// The destinations of allowed downloads that have not finished yet, by the
// download URL's serialised text. The shell's only state of its own.
using PendingDownloads = platform::Mutex<std::unordered_map<std::string, std::filesystem::path>>;

// Whether the download URL is an http or https URL with the origin (scheme, host,
// port, default ports included) of the allowed URL. Only the download URL's scheme
// is tested; an allowed URL with an opaque origin admits nothing.
bool is_same_origin(const platform::Url& download_url, const platform::Url& allowed_url);

// The file's name for a notification: the path's last component when that is a
// name ("." components and trailing "/" do not count), as text with U+FFFD for what
// is not UTF-8; "File" for no path, an empty path, the root or a path ending in "..".
std::string download_display_name(const std::optional<std::filesystem::path>& path);

// The web view's download hook. It owns a copy of web_url and the only reference
// to pending_downloads; both go with it.
class DownloadHandler {
public:
    DownloadHandler(platform::Url web_url, std::shared_ptr<PendingDownloads> pending_downloads)
        : web_url_(std::move(web_url)), pending_downloads_(std::move(pending_downloads)) {}

    // The repeatable call (on_download_event). A request: true lets it proceed (its
    // destination untouched), false cancels it. A finish: shows its notification,
    // named from the finish's own path, else from the recorded destination; always
    // true. May be called from any thread, also concurrently.
    bool operator()(const platform::Webview& webview, platform::DownloadEvent& event) const&;
    // The one-shot call (on_download_event_once): the same, then the captures go.
    bool operator()(const platform::Webview& webview, platform::DownloadEvent& event) &&;

private:
    bool on_request(const platform::DownloadRequest& request) const;
    void on_finish(const platform::Webview& webview, const platform::DownloadFinish& finish) const;

    platform::Url web_url_;
    std::shared_ptr<PendingDownloads> pending_downloads_;
};

}  // namespace quellmarch
