// The platform's asset origin: the built-in web assets served under the custom
// scheme of LOCAL_ASSET_ORIGIN.
#include "asset_scheme.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/origins.hpp"

namespace platform::gtk {
namespace {

// A request for any other host gets 404, even with a path the provider has.
constexpr std::string_view kAssetHost = "localhost";

std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
    }};
    // With no "/" in the path, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // taken as the name.
    std::string_view name = path.substr(path.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(name.substr(dot));
        // The last dot decides, in any case: "/img/Logo.PNG" gives ".png", which is image/png.
        // "a.tar.gz" gives ".gz", which is not in the table, so it is served as octet-stream.
        for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
        for (const auto& [suffix, type] : kTypes)
            if (extension == suffix) return type;
    }
    return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
            GBytes* body) {
    // The stream holds its own reference to body, so the caller still owns body and unrefs it
    // afterwards.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Also as a header, so that the page's fetch sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds the response now, so the references taken here are dropped.
    g_object_unref(response);
    g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetProvider*>(data);
    // An entry is found by its exact path text; nothing is served for another host.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A URI that does not parse, or that has no host, leaves our_host false and gives 404.
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    bool our_host = host && std::string_view(host) == kAssetHost;
    if (parsed) g_uri_unref(parsed);

    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::vector<std::uint8_t>> bytes;
    // A null provider or path also gives 404.
    if (our_host && path && assets) bytes = assets->get(path);
    if (!bytes) {
        static constexpr std::string_view kNotFound = "Not Found";
        // The text is static, so the bytes only point at it and need no free function.
        GBytes* body = g_bytes_new_static(kNotFound.data(), kNotFound.size());
        finish(request, 404, "Not Found", "text/plain; charset=utf-8", body);
        g_bytes_unref(body);
        return;
    }
    // Decompressed for this request alone; the bytes go with the response.
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              owned);
    finish(request, 200, "OK", content_type_of(path), body);
    g_bytes_unref(body);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetProvider* assets) {
    std::string scheme(kLocalAssetScheme);
    // There is no destroy notify, so the context never frees the provider. The const_cast exists
    // only because user data is a gpointer; serve reads the provider as const.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetProvider*>(assets),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The scheme is treated as a secure origin, and it is allowed in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::gtk
