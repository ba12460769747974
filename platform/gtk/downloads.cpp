#include "downloads.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "gtk_app.hpp"

namespace platform::gtk {
namespace {

// What the runtime keeps with one WebKit download.
struct TrackedDownload {
    GtkApp* app = nullptr;
    std::optional<Url> url;  // set once the handler has let the download proceed
    std::weak_ptr<detail::WindowState> window;
    bool cancelled = false;  // refused (or never offered): its end is not reported
    bool failed = false;
};

constexpr const char* kTrackingKey = "platform-download";

TrackedDownload& tracking(WebKitDownload* download) {
    return *static_cast<TrackedDownload*>(g_object_get_data(G_OBJECT(download), kTrackingKey));
}

void cancel(WebKitDownload* download, TrackedDownload& tracked) {
    tracked.cancelled = true;
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer) {
    TrackedDownload& tracked = tracking(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    Result<Url> url = parse_url(uri ? uri : "");
    // A URL that does not parse is never offered to the handler.
    if (!url) {
        cancel(download, tracked);
        return TRUE;
    }
    std::shared_ptr<detail::WindowState> window = tracked.app->window_of(webkit_download_get_web_view(download));
    std::shared_ptr<DownloadCallback> handler = window ? window->download_handler : nullptr;
    if (!handler || !*handler) {
        cancel(download, tracked);
        return TRUE;
    }

    std::filesystem::path destination = unique_destination(user_download_dir(), suggested_name ? suggested_name : "");
    DownloadEvent event = DownloadRequest{*url, destination};
    if (!(*handler)(Webview(window), event)) {
        cancel(download, tracked);
        return TRUE;
    }
    tracked.url = std::move(*url);
    tracked.window = window;
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) { tracking(download).failed = true; }

// Emitted after "failed" too: the one place where the end of a download is reported.
void on_finished(WebKitDownload* download, gpointer) {
    TrackedDownload& tracked = tracking(download);
    if (tracked.cancelled || !tracked.url) return;
    std::shared_ptr<detail::WindowState> window = tracked.window.lock();
    if (!window || !window->download_handler || !*window->download_handler) return;
    std::optional<std::filesystem::path> path;
    if (const gchar* destination = webkit_download_get_destination(download)) path = std::filesystem::path(destination);
    DownloadEvent event = DownloadFinish{*tracked.url, std::move(path), !tracked.failed};
    (void)(*window->download_handler)(Webview(window), event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app) {
    auto* tracked = new TrackedDownload;
    tracked->app = static_cast<GtkApp*>(app);
    g_object_set_data_full(G_OBJECT(download), kTrackingKey, tracked,
                           [](gpointer data) { delete static_cast<TrackedDownload*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void connect_downloads(GtkApp& app, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

std::filesystem::path user_download_dir() {
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::filesystem::path folder = special && *special ? std::filesystem::path(special)
                                                       : std::filesystem::path(g_get_home_dir()) / "Downloads";
    g_mkdir_with_parents(folder.c_str(), 0755);
    return folder;
}

std::filesystem::path unique_destination(const std::filesystem::path& folder, std::string_view suggested_name) {
    std::string name(suggested_name);
    if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..") name = "download";

    // A dangling symbolic link counts as taken: writing to it would follow it.
    auto taken = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    };
    std::filesystem::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    std::filesystem::path plain(name);
    std::string stem = plain.stem().string();
    std::string extension = plain.extension().string();
    for (unsigned n = 1;; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace platform::gtk
