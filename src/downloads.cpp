#include "src/downloads.hpp"

#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace quellmarch {
namespace {

constexpr std::string_view kNoName = "File";

struct Outcome {
    std::string_view title;
    std::string_view body_tail;
};
constexpr Outcome kCompleted = {"Download complete", " is in your Downloads folder."};
constexpr Outcome kFailed = {"Download failed", " could not be downloaded."};

// The last component of a path that is a name: "." components and empty ones
// (repeated or trailing separators) are skipped; the root, nothing, or ".." at
// the end give none.
std::optional<std::string_view> path_file_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

bool is_same_origin(const platform::Url& download_url, const platform::Url& allowed_url) {
    if (download_url.scheme != "http" && download_url.scheme != "https") return false;
    platform::Origin download_origin = download_url.origin();
    platform::Origin allowed_origin = allowed_url.origin();
    if (download_origin.is_opaque() || allowed_origin.is_opaque()) return false;
    return download_origin == allowed_origin;
}

std::string download_display_name(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::string(kNoName);
    std::optional<std::string_view> name = path_file_name(path->native());
    if (!name) return std::string(kNoName);
    return platform::lossy_utf8(*name);
}

bool DownloadHandler::operator()(const platform::Webview& webview, platform::DownloadEvent& event) const& {
    if (const auto* request = std::get_if<platform::DownloadRequest>(&event)) return on_request(*request);
    on_finish(webview, std::get<platform::DownloadFinish>(event));
    return true;
}

bool DownloadHandler::operator()(const platform::Webview& webview, platform::DownloadEvent& event) && {
    const DownloadHandler consumed = std::move(*this);
    return consumed(webview, event);
}

bool DownloadHandler::on_request(const platform::DownloadRequest& request) const {
    if (!is_same_origin(request.url, web_url_)) return false;
    // The key and the copy are made before locking: the lock covers the insert alone.
    std::string key = request.url.serialize();
    std::filesystem::path destination = request.destination;
    auto pending = pending_downloads_->lock();
    // A map that a failed holder left poisoned is skipped: the download still proceeds.
    if (!pending.poisoned()) pending->insert_or_assign(std::move(key), std::move(destination));
    return true;
}

void DownloadHandler::on_finish(const platform::Webview& webview, const platform::DownloadFinish& finish) const {
    std::string key = finish.url.serialize();
    std::optional<std::filesystem::path> recorded;
    {
        auto pending = pending_downloads_->lock();
        if (!pending.poisoned()) {
            auto node = pending->extract(key);
            if (node) recorded = std::move(node.mapped());
        }
    }
    // The finish's own path names the file: that is where this download's bytes
    // are, also when several downloads of one URL overlap (the map keeps only the
    // latest destination of a URL). The recorded destination serves a finish that
    // comes without a path.
    std::string name = download_display_name(finish.path ? finish.path : recorded);
    const Outcome& outcome = finish.success ? kCompleted : kFailed;

    platform::Notification notification = webview.notification_service().new_notification();
    notification.set_notification_title(std::string(outcome.title));
    notification.set_notification_body(name + std::string(outcome.body_tail));
    (void)std::move(notification).show_notification();
}

}  // namespace quellmarch
