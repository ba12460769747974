#include "downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "download_names.hpp"
#include "gtk_app.hpp"
#include "gtk_download_script.hpp"

namespace platform::gtk {
namespace {

// Beyond this many numbered names the folder is taken to be unusable.
constexpr unsigned kMostNumberedNames = 100000;

// What the runtime keeps with one WebKit download. It goes with the download; a
// download that was let proceed and goes without having ended (the engine dropped
// it) is reported then, as failed.
struct TrackedDownload {
    GtkApp* app = nullptr;
    DownloadNames* names = nullptr;
    std::optional<Url> url;  // set once the handler has let the download proceed
    std::weak_ptr<detail::WindowState> window;
    std::filesystem::path destination;
    bool reserved = false;  // the destination is a name that `names` holds for it
    bool failed = false;
    bool ended = false;

    ~TrackedDownload() { end(false); }

    // The one finish of a download that was let proceed.
    void end(bool success) {
        if (!url || ended) return;
        ended = true;
        // A failed download's name is free again, and so is its file when nothing was written to it.
        if (reserved) names->release(destination, /*remove_if_untouched=*/!success);
        std::shared_ptr<detail::WindowState> state = window.lock();
        if (!state || !state->download_handler || !*state->download_handler) return;
        DownloadEvent event = DownloadFinish{*url, destination, success};
        (void)(*state->download_handler)(Webview(state), event);
    }
};

constexpr const char* kTrackingKey = "platform-download";
constexpr const char* kNamesKey = "platform-download-names";

TrackedDownload& tracking(WebKitDownload* download) {
    return *static_cast<TrackedDownload*>(g_object_get_data(G_OBJECT(download), kTrackingKey));
}

// The URL that a download is judged by: the one its answer came from, after any
// redirects; the request's while there is no answer.
const gchar* download_uri(WebKitDownload* download) {
    if (WebKitURIResponse* response = webkit_download_get_response(download))
        if (const gchar* uri = webkit_uri_response_get_uri(response); uri && *uri) return uri;
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// The longest file name that the folder takes for a download, with room for the
// engine's temporary name.
std::size_t name_limit(const std::filesystem::path& folder) {
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    std::size_t limit = name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
    return limit > kEngineTemporarySuffix.size() ? limit - kEngineTemporarySuffix.size() : 0;
}

bool exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer) {
    TrackedDownload& tracked = tracking(download);
    const gchar* uri = download_uri(download);
    Result<Url> url = parse_url(uri ? uri : "");
    // A URL that does not parse is never offered to the handler.
    if (!url) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::shared_ptr<detail::WindowState> window = tracked.app->window_of(webkit_download_get_web_view(download));
    std::shared_ptr<DownloadCallback> handler = window ? window->download_handler : nullptr;
    if (!handler || !*handler) {
        webkit_download_cancel(download);
        return TRUE;
    }

    // The name is reserved before the handler sees it, so that the destination it
    // is told is the file that the download ends in.
    std::filesystem::path folder = user_download_dir();
    std::string_view suggested = suggested_name ? suggested_name : "";
    Result<std::filesystem::path> reserved = tracked.names->reserve(folder, suggested);
    // Without a reservation (the folder takes no file) the engine fails to write
    // and the download ends as failed.
    std::filesystem::path proposed =
        reserved ? *reserved : folder / download_file_name(suggested, name_limit(folder));
    std::filesystem::path destination = proposed;
    DownloadEvent event = DownloadRequest{*url, destination};
    bool proceeds = (*handler)(Webview(window), event);
    bool keeps_reservation = reserved && proceeds && destination == proposed;
    if (reserved && !keeps_reservation) tracked.names->release(*reserved, /*remove_if_untouched=*/true);
    if (!proceeds) {
        webkit_download_cancel(download);
        return TRUE;
    }
    tracked.url = std::move(*url);
    tracked.window = window;
    tracked.destination = destination;
    tracked.reserved = keeps_reservation;
    // The reserved file is this download's own, empty one; anything else is never overwritten.
    webkit_download_set_allow_overwrite(download, keeps_reservation);
    webkit_download_set_destination(download, destination.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) { tracking(download).failed = true; }

// Emitted after "failed" too.
void on_finished(WebKitDownload* download, gpointer) {
    TrackedDownload& tracked = tracking(download);
    tracked.end(!tracked.failed);
}

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer app) {
    auto* tracked = new TrackedDownload;
    tracked->app = static_cast<GtkApp*>(app);
    tracked->names = static_cast<DownloadNames*>(g_object_get_data(G_OBJECT(context), kNamesKey));
    g_object_set_data_full(G_OBJECT(download), kTrackingKey, tracked,
                           [](gpointer data) { delete static_cast<TrackedDownload*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void connect_downloads(GtkApp& app, WebKitWebContext* context) {
    g_object_set_data_full(G_OBJECT(context), kNamesKey, new DownloadNames,
                           [](gpointer names) { delete static_cast<DownloadNames*>(names); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

void add_download_link_script(WebKitUserContentManager* content) {
    const std::string source(scripts::DOWNLOAD_LINKS_SCRIPT);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

std::filesystem::path user_download_dir() {
    const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::filesystem::path folder = special && *special ? std::filesystem::path(special)
                                                       : std::filesystem::path(g_get_home_dir()) / "Downloads";
    g_mkdir_with_parents(folder.c_str(), 0755);
    return folder;
}

// --- Reserved names ----------------------------------------------------------------------

bool DownloadNames::is_taken(const std::filesystem::path& path) const {
    const std::string& text = path.native();
    std::string temporary = text + std::string(kEngineTemporarySuffix);
    if (reserved_.contains(text) || reserved_.contains(temporary)) return true;
    // The temporary file of a download under way, or one that the engine left.
    if (text.ends_with(kEngineTemporarySuffix) &&
        reserved_.contains(text.substr(0, text.size() - kEngineTemporarySuffix.size())))
        return true;
    return exists(temporary);
}

Result<std::filesystem::path> DownloadNames::reserve(const std::filesystem::path& folder,
                                                     std::string_view suggested_name) {
    std::size_t limit = name_limit(folder);
    std::string name = download_file_name(suggested_name, limit);
    std::lock_guard lock(mutex_);
    for (unsigned n = 0; n <= kMostNumberedNames; ++n) {
        std::filesystem::path candidate = folder / (n == 0 ? name : numbered_file_name(name, n, limit));
        if (is_taken(candidate)) continue;
        // Exclusive: a file, folder or link of that name (a dangling one too) makes it fail.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return make_error("cannot create " + candidate.native() + ": " + std::strerror(errno));
        }
        struct stat info {};
        ::fstat(fd, &info);
        ::close(fd);
        reserved_.emplace(candidate.native(), Made{info.st_dev, info.st_ino});
        return candidate;
    }
    return make_error("no free name for " + name + " in " + folder.native());
}

void DownloadNames::release(const std::filesystem::path& destination, bool remove_if_untouched) {
    std::lock_guard lock(mutex_);
    auto entry = reserved_.find(destination.native());
    if (entry == reserved_.end()) return;
    struct stat info {};
    if (remove_if_untouched && ::lstat(destination.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size == 0 && info.st_dev == entry->second.device && info.st_ino == entry->second.inode)
        ::unlink(destination.c_str());
    reserved_.erase(entry);
}

bool DownloadNames::is_reserved(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return reserved_.contains(path.native());
}

}  // namespace platform::gtk
