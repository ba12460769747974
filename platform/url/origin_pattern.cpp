// Remote origin patterns of the permission tables: a URL pattern text whose
// unnamed path, query and fragment admit everything.
#include "platform/permissions.hpp"
#include "url_pattern_internal.hpp"

namespace platform {

Result<RemoteOriginPattern> parse_origin_pattern(std::string_view text) {
    auto init = url_pattern_detail::parse_constructor_string(text);
    if (!init) return make_error("invalid origin pattern \"" + std::string(text) + "\": " + init.error().message);
    if (!init->protocol) return make_error("invalid origin pattern \"" + std::string(text) + "\": it names no scheme");
    // A text that names only an origin (or a bare "/" path) admits every page of it.
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
    auto pattern = UrlPattern::create(*init);
    if (!pattern) return make_error("invalid origin pattern \"" + std::string(text) + "\": " + pattern.error().message);
    return RemoteOriginPattern{std::string(text), std::move(*pattern)};
}

}  // namespace platform
