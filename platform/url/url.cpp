// The URL parser, its serialisers, origins and the URL API's getters, written
// after the WHATWG URL Standard. The host parser lives in url_host.cpp and
// domain to ASCII in url_idna.cpp.
//
// The parser runs on code points: the input is decoded from UTF-8 first, so any
// bytes are accepted (ill-formed sequences become U+FFFD and are then
// percent-encoded like any other code point outside ASCII).
#include "platform/url.hpp"

#include <atomic>
#include <charconv>

#include "platform/text.hpp"
#include "url_internal.hpp"

namespace platform {

using namespace url_internal;

namespace url_internal {

namespace {

// Every percent-encode set below extends this one or another set above it, so controls, DEL and
// every code point past ASCII are encoded by all of them.
bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
bool in_fragment_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(char32_t c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}
bool in_component_set(char32_t c) { return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ','; }
bool in_form_urlencoded_set(char32_t c) {
    return in_component_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

// An enumerator not listed falls through to true, so such a set encodes every code point.
bool in_set(char32_t c, PercentEncodeSet set) {
    switch (set) {
    case PercentEncodeSet::C0Control: return in_c0_control_set(c);
    case PercentEncodeSet::Fragment: return in_fragment_set(c);
    case PercentEncodeSet::Query: return in_query_set(c);
    case PercentEncodeSet::SpecialQuery: return in_special_query_set(c);
    case PercentEncodeSet::Path: return in_path_set(c);
    case PercentEncodeSet::Userinfo: return in_userinfo_set(c);
    case PercentEncodeSet::Component: return in_component_set(c);
    case PercentEncodeSet::FormUrlencoded: return in_form_urlencoded_set(c);
    }
    return true;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Code points outside the set are ASCII and go in as one byte. Others are written as UTF-8, each
// byte as %XX with upper-case hex: U+00E9 in the path set gives %C3%A9, and a space in the query
// set gives %20.
void percent_encode_into(std::string& out, char32_t code_point, PercentEncodeSet set) {
    if (!in_set(code_point, set)) {
        out.push_back(static_cast<char>(code_point));  // never outside ASCII: every set holds those
        return;
    }
    std::string bytes;
    append_utf8(bytes, code_point);
    for (char byte : bytes) percent_encode_byte(out, static_cast<unsigned char>(byte));
}

// Each "%" followed by two hex digits of either case becomes that byte; any other "%" stays, so
// "a%2Fb" gives "a/b" and "%zz" stays "%zz". The result is bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

}  // namespace url_internal

// The input is decoded first, so ill-formed bytes come out as the encoded U+FFFD, %EF%BF%BD. With
// space_as_plus a space becomes "+" before the set is consulted.
std::string utf8_percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(input.size());
    for (char32_t c : decode_utf8(input)) {
        if (space_as_plus && c == ' ')
            out.push_back('+');
        else
            percent_encode_into(out, c, set);
    }
    return out;
}

// --- Schemes ---------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    // Only these schemes have a default port; for file and non-special schemes port_state keeps
    // whatever port is named.
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes read "\" like "/" in the authority, host and path states and never enter the
// opaque path state.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// --- The basic URL parser ----------------------------------------------------------

namespace {

// The parser hands kEof to the current state when the pointer is outside the input.
constexpr char32_t kEof = 0x110000;  // beyond every code point

// Includes the space itself; parse_url trims these from both ends.
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Whether the code points from pointer on start with a Windows drive letter that
// is followed by nothing or by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::u32string_view input, std::ptrdiff_t pointer) {
    if (pointer < 0 || static_cast<std::size_t>(pointer) + 2 > input.size()) return false;
    std::u32string_view rest = input.substr(static_cast<std::size_t>(pointer));
    if (!is_ascii_alpha(rest[0]) || (rest[1] != ':' && rest[1] != '|')) return false;
    if (rest.size() == 2) return true;
    char32_t third = rest[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Dot segments may be percent-encoded in either case, so "%2E" and ".%2e" count as dots.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// Counts lead bytes, i.e. the code points of well-formed UTF-8; authority_state uses it to step
// the pointer back over what it buffered.
std::size_t code_point_length(std::string_view utf8) {
    std::size_t n = 0;
    for (char byte : utf8)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++n;
    return n;
}

// The URL's path as a list of segments. Only states that the standard enters
// with a list path call this; a URL record handed in with an opaque path gets
// an empty list instead of undefined behaviour.
std::vector<std::string>& path_segments(Url& url) {
    if (url.has_opaque_path()) url.path = std::vector<std::string>{};
    return std::get<std::vector<std::string>>(url.path);
}

// Drops the last segment unless the path of a file URL is a lone normalized drive letter: ["C:"]
// stays, ["a", "b"] becomes ["a"]. Opaque and empty paths are left alone.
void shorten_path(Url& url) {
    if (url.has_opaque_path()) return;
    auto& path = std::get<std::vector<std::string>>(url.path);
    if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
}

Error url_error(std::string_view what) { return make_error("invalid URL: " + std::string(what)); }

// Runs the URL Standard's state machine over input_, writing into url_. Each run_state call
// handles the code point at pointer_; a state that wants the next state to see the same code point
// decrements pointer_ before run() increments it. With a state override, as the URL API's setters
// use, the machine starts in that state and several states return once their component is done.
class BasicUrlParser {
public:
    BasicUrlParser(std::u32string input, const Url* base, Url& url, std::optional<UrlParseState> state_override)
        : input_(std::move(input)), base_(base), url_(url), state_override_(state_override),
          state_(state_override.value_or(UrlParseState::SchemeStart)) {}

    // The loop stops once kEof has been handled at the end, so a state sees it again only when it
    // stepped back.
    Status run() {
        const auto size = static_cast<std::ptrdiff_t>(input_.size());
        for (;;) {
            Step step = run_state(at(pointer_));
            if (step == Step::Return) return {};
            if (step == Step::Fail) return *error_;
            if (pointer_ >= size) return {};
            ++pointer_;
        }
    }

private:
    enum class Step { Continue, Return, Fail };

    // Any index outside the input, -1 included, reads as kEof.
    char32_t at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? input_[static_cast<std::size_t>(i)] : kEof;
    }
    // Looks only past the current code point: at the first "/" of "//" it checks the second.
    bool remaining_starts_with(std::u32string_view prefix) const {
        std::size_t from = static_cast<std::size_t>(pointer_ + 1);
        return from <= input_.size() && std::u32string_view(input_).substr(from).starts_with(prefix);
    }
    Step fail(Error error) {
        error_ = std::move(error);
        return Step::Fail;
    }
    bool overridden() const { return state_override_.has_value(); }

    Step run_state(char32_t c) {
        using S = UrlParseState;
        switch (state_) {
        case S::SchemeStart: return scheme_start_state(c);
        case S::Scheme: return scheme_state(c);
        case S::NoScheme: return no_scheme_state(c);
        case S::SpecialRelativeOrAuthority:
            // Both slashes of "//" are taken here; anything else, "\" included, is re-read by the
            // relative state.
            if (c == '/' && remaining_starts_with(U"/")) {
                state_ = S::SpecialAuthorityIgnoreSlashes;
                ++pointer_;
            } else {
                state_ = S::Relative;
                --pointer_;
            }
            return Step::Continue;
        case S::PathOrAuthority:
            if (c == '/') {
                state_ = S::Authority;
            } else {
                state_ = S::Path;
                --pointer_;
            }
            return Step::Continue;
        case S::Relative: return relative_state(c);
        case S::RelativeSlash: return relative_slash_state(c);
        case S::SpecialAuthoritySlashes:
            state_ = S::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with(U"/"))
                ++pointer_;
            else
                --pointer_;
            return Step::Continue;
        case S::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = S::Authority;
                --pointer_;
            }
            return Step::Continue;
        case S::Authority: return authority_state(c);
        case S::Host:
        case S::Hostname: return host_state(c);
        case S::Port: return port_state(c);
        case S::File: return file_state(c);
        case S::FileSlash: return file_slash_state(c);
        case S::FileHost: return file_host_state(c);
        case S::PathStart: return path_start_state(c);
        case S::Path: return path_state(c);
        case S::OpaquePath: return opaque_path_state(c);
        case S::Query: return query_state(c);
        case S::Fragment:
            if (c != kEof) {
                if (!url_.fragment) url_.fragment.emplace();
                percent_encode_into(*url_.fragment, c, PercentEncodeSet::Fragment);
            }
            return Step::Continue;
        }
        return Step::Continue;
    }

    // A non-letter first code point means no scheme; under an override there is no such fallback,
    // so it fails.
    Step scheme_start_state(char32_t c) {
        if (is_ascii_alpha(c)) {
            buffer_.push_back(static_cast<char>(ascii_lower(c)));
            state_ = UrlParseState::Scheme;
        } else if (!overridden()) {
            state_ = UrlParseState::NoScheme;
            --pointer_;
        } else {
            return fail(make_error("invalid URL scheme"));
        }
        return Step::Continue;
    }

    Step scheme_state(char32_t c) {
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            buffer_.push_back(static_cast<char>(ascii_lower(c)));
            return Step::Continue;
        }
        if (c == ':') {
            if (overridden()) {
                // A scheme change may not cross between special and non-special
                // schemes, nor make a URL with credentials, a port or an empty
                // host into a file URL or out of one.
                if (url_.is_special() != is_special_scheme(buffer_)) return Step::Return;
                if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return Step::Return;
                if (url_.scheme == "file" && url_.host && url_.host->is_empty()) return Step::Return;
            }
            url_.scheme = buffer_;
            if (overridden()) {
                if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
                return Step::Return;
            }
            buffer_.clear();
            // "file:" gets its own states, a special scheme equal to the base's may still be
            // relative, "foo:/x" goes on at PathOrAuthority past the slash, and "foo:bar" gets an
            // opaque path.
            if (url_.scheme == "file") {
                state_ = UrlParseState::File;
            } else if (url_.is_special() && base_ && base_->scheme == url_.scheme) {
                state_ = UrlParseState::SpecialRelativeOrAuthority;
            } else if (url_.is_special()) {
                state_ = UrlParseState::SpecialAuthoritySlashes;
            } else if (remaining_starts_with(U"/")) {
                state_ = UrlParseState::PathOrAuthority;
                ++pointer_;
            } else {
                url_.path = std::string();
                state_ = UrlParseState::OpaquePath;
            }
            return Step::Continue;
        }
        if (!overridden()) {
            // Not a scheme after all: start over as a relative reference.
            buffer_.clear();
            state_ = UrlParseState::NoScheme;
            // -1 so that run()'s increment restarts at the first code point.
            pointer_ = -1;
            return Step::Continue;
        }
        return fail(make_error("invalid URL scheme"));
    }

    // A base with an opaque path admits only a fragment: "#x" against "mailto:a" gives
    // "mailto:a#x"; anything else fails.
    Step no_scheme_state(char32_t c) {
        if (!base_) {
            return fail(url_error(input_.empty() ? "empty input" : "relative URL without a base"));
        }
        if (base_->has_opaque_path() && c != '#')
            return fail(url_error("relative URL against a base URL that has an opaque path"));
        if (base_->has_opaque_path()) {
            url_.scheme = base_->scheme;
            url_.path = base_->path;
            url_.query = base_->query;
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        } else if (base_->scheme != "file") {
            state_ = UrlParseState::Relative;
            --pointer_;
        } else {
            state_ = UrlParseState::File;
            --pointer_;
        }
        return Step::Continue;
    }

    Step relative_state(char32_t c) {
        if (!base_) return fail(url_error("relative URL without a base"));
        url_.scheme = base_->scheme;
        if (c == '/' || (url_.is_special() && c == '\\')) {
            state_ = UrlParseState::RelativeSlash;
            return Step::Continue;
        }
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            url_.query = std::string();
            state_ = UrlParseState::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = UrlParseState::Path;
            --pointer_;
        }
        return Step::Continue;
    }

    // Reached after one slash: a second makes the input scheme-relative ("//other/x"); otherwise
    // it is an absolute path on the base's host, credentials and port.
    Step relative_slash_state(char32_t c) {
        if (url_.is_special() && (c == '/' || c == '\\')) {
            state_ = UrlParseState::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = UrlParseState::Authority;
        } else {
            if (!base_) return fail(url_error("relative URL without a base"));
            url_.username = base_->username;
            url_.password = base_->password;
            url_.host = base_->host;
            url_.port = base_->port;
            state_ = UrlParseState::Path;
            --pointer_;
        }
        return Step::Continue;
    }

    Step authority_state(char32_t c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char32_t code_point : decode_utf8(buffer_)) {
                if (code_point == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode_into(password_token_seen_ ? url_.password : url_.username, code_point,
                                    PercentEncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return fail(url_error("credentials without a host"));
            pointer_ -= static_cast<std::ptrdiff_t>(code_point_length(buffer_)) + 1;
            buffer_.clear();
            state_ = UrlParseState::Host;
        } else {
            append_utf8(buffer_, c);
        }
        return Step::Continue;
    }

    Step host_state(char32_t c) {
        if (overridden() && url_.scheme == "file") {
            --pointer_;
            state_ = UrlParseState::FileHost;
        } else if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return fail(url_error("empty host"));
            if (state_override_ == UrlParseState::Hostname) return fail(make_error("invalid host: unexpected \":\""));
            auto host = parse_host(buffer_, !url_.is_special());
            if (!host) return fail(host.error());
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = UrlParseState::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\')) {
            --pointer_;
            if (url_.is_special() && buffer_.empty()) return fail(url_error("empty host"));
            // A setter that would empty the host of a URL with credentials or a port returns and
            // leaves the host as it was.
            if (overridden() && buffer_.empty() && (url_.includes_credentials() || url_.port)) return Step::Return;
            auto host = parse_host(buffer_, !url_.is_special());
            if (!host) return fail(host.error());
            url_.host = std::move(*host);
            buffer_.clear();
            state_ = UrlParseState::PathStart;
            if (overridden()) return Step::Return;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            append_utf8(buffer_, c);
        }
        return Step::Continue;
    }

    Step port_state(char32_t c) {
        if (is_ascii_digit(c)) {
            buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.is_special() && c == '\\') || overridden()) {
            if (!buffer_.empty()) {
                std::size_t first = buffer_.find_first_not_of('0');
                std::string_view digits = first == std::string::npos ? std::string_view("0")
                                                                     : std::string_view(buffer_).substr(first);
                unsigned value = 0;
                if (digits.size() > 5 || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec !=
                                             std::errc{} ||
                    value > 65535)
                    return fail(make_error("invalid port number"));
                auto port = static_cast<std::uint16_t>(value);
                if (default_port(url_.scheme) == port)
                    url_.port.reset();
                else
                    url_.port = port;
                buffer_.clear();
                if (overridden()) return Step::Return;
            }
            if (overridden()) return fail(make_error("invalid port number"));
            state_ = UrlParseState::PathStart;
            --pointer_;
        } else {
            return fail(make_error("invalid port number"));
        }
        return Step::Continue;
    }

    Step file_state(char32_t c) {
        url_.scheme = "file";
        url_.host.emplace();
        if (c == '/' || c == '\\') {
            state_ = UrlParseState::FileSlash;
        } else if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
                url_.query = std::string();
                state_ = UrlParseState::Query;
            } else if (c == '#') {
                url_.fragment = std::string();
                state_ = UrlParseState::Fragment;
            } else if (c != kEof) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(input_, pointer_))
                    shorten_path(url_);
                else
                    url_.path = std::vector<std::string>{};
                state_ = UrlParseState::Path;
                --pointer_;
            }
        } else {
            state_ = UrlParseState::Path;
            --pointer_;
        }
        return Step::Continue;
    }

    Step file_slash_state(char32_t c) {
        if (c == '/' || c == '\\') {
            state_ = UrlParseState::FileHost;
            return Step::Continue;
        }
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(input_, pointer_) && !base_->has_opaque_path()) {
                const auto& base_path = std::get<std::vector<std::string>>(base_->path);
                if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0]))
                    path_segments(url_).push_back(base_path[0]);
            }
        }
        state_ = UrlParseState::Path;
        --pointer_;
        return Step::Continue;
    }

    Step file_host_state(char32_t c) {
        if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
            append_utf8(buffer_, c);
            return Step::Continue;
        }
        --pointer_;
        if (!overridden() && is_windows_drive_letter(buffer_)) {
            // "file://C:/": the drive letter is the path's first segment, kept in
            // the buffer for the path state.
            state_ = UrlParseState::Path;
        } else if (buffer_.empty()) {
            url_.host.emplace();
            if (overridden()) return Step::Return;
            state_ = UrlParseState::PathStart;
        } else {
            auto host = parse_host(buffer_, !url_.is_special());
            if (!host) return fail(host.error());
            const auto* domain = std::get_if<Host::Domain>(&host->value());
            if (domain && domain->ascii == "localhost")
                url_.host.emplace();
            else
                url_.host = std::move(*host);
            if (overridden()) return Step::Return;
            buffer_.clear();
            state_ = UrlParseState::PathStart;
        }
        return Step::Continue;
    }

    // Special URLs always go on to the path, taking one leading slash; for others a "?" or "#"
    // right after the host starts the query or fragment and leaves the path empty.
    Step path_start_state(char32_t c) {
        if (url_.is_special()) {
            state_ = UrlParseState::Path;
            if (c != '/' && c != '\\') --pointer_;
        } else if (!overridden() && c == '?') {
            url_.query = std::string();
            state_ = UrlParseState::Query;
        } else if (!overridden() && c == '#') {
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        } else if (c != kEof) {
            state_ = UrlParseState::Path;
            if (c != '/') --pointer_;
        } else if (overridden() && !url_.host) {
            // A setter that reaches the end with no host leaves a path of one empty segment.
            path_segments(url_).emplace_back();
        }
        return Step::Continue;
    }

    // ".." drops the previous segment and "." is skipped; either adds an empty segment unless a
    // slash follows, so "/a/b/../c" gives "/a/c", "/a/b/.." gives "/a/" and "/a/." gives "/a/".
    // Under an override "?" and "#" are encoded rather than ending the path.
    Step path_state(char32_t c) {
        const bool special_backslash = url_.is_special() && c == '\\';
        const bool ends_segment =
            c == kEof || c == '/' || special_backslash || (!overridden() && (c == '?' || c == '#'));
        if (!ends_segment) {
            percent_encode_into(buffer_, c, PercentEncodeSet::Path);
            return Step::Continue;
        }
        auto& path = path_segments(url_);
        const bool slash = c == '/' || special_backslash;
        if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            if (!slash) path.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
            if (!slash) path.emplace_back();
        } else {
            // In a file URL a first segment such as "c|" is normalized to "c:".
            if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
            path.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
            url_.query = std::string();
            state_ = UrlParseState::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        }
        return Step::Continue;
    }

    // Only C0 controls, DEL and non-ASCII are encoded here, so "mailto:a b" keeps its space.
    Step opaque_path_state(char32_t c) {
        if (!url_.has_opaque_path()) url_.path = std::string();
        auto& path = std::get<std::string>(url_.path);
        if (c == '?') {
            url_.query = std::string();
            state_ = UrlParseState::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        } else if (c == ' ') {
            // A space right before the query or fragment is encoded, so that the
            // path does not end in a space that would be lost when they go.
            char32_t next = at(pointer_ + 1);
            if (next == '?' || next == '#')
                path += "%20";
            else
                path.push_back(' ');
        } else if (c != kEof) {
            percent_encode_into(path, c, PercentEncodeSet::C0Control);
        }
        return Step::Continue;
    }

    Step query_state(char32_t c) {
        if (!overridden() && c == '#') {
            if (!url_.query) url_.query.emplace();
            url_.fragment = std::string();
            state_ = UrlParseState::Fragment;
        } else if (c != kEof) {
            if (!url_.query) url_.query.emplace();
            percent_encode_into(*url_.query, c, url_.is_special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
        } else if (!url_.query) {
            url_.query.emplace();
        }
        return Step::Continue;
    }

    std::u32string input_;
    const Url* base_;
    Url& url_;
    std::optional<UrlParseState> state_override_;
    UrlParseState state_;
    // The UTF-8 text of the component being read; each state clears it when it hands its component
    // over.
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    // Signed because states step it back to -1 before the first code point.
    std::ptrdiff_t pointer_ = 0;
    std::optional<Error> error_;
};

std::u32string remove_tab_and_newline(std::u32string input) {
    std::erase_if(input, is_tab_or_newline);
    return input;
}

}  // namespace

Result<Url> parse_url(std::string_view input, const Url* base) {
    std::u32string code_points = decode_utf8(input);
    // Leading and trailing C0 controls and spaces go, then every tab and newline.
    std::size_t first = 0;
    std::size_t last = code_points.size();
    while (first < last && is_c0_control_or_space(code_points[first])) ++first;
    while (last > first && is_c0_control_or_space(code_points[last - 1])) --last;
    code_points = remove_tab_and_newline(code_points.substr(first, last - first));

    Url url;
    Status status = BasicUrlParser(std::move(code_points), base, url, std::nullopt).run();
    if (!status) return status.error();
    return url;
}

// Only tabs and newlines are removed here, with no trim at either end; the state given writes into
// the record the caller passed in.
Status basic_url_parse(std::string_view input, Url& url, UrlParseState state_override, const Url* base) {
    return BasicUrlParser(remove_tab_and_newline(decode_utf8(input)), base, url, state_override).run();
}

// --- Serialisers -------------------------------------------------------------------

std::string Url::serialize_path() const {
    // An opaque path is stored already serialized; a list path puts "/" before each segment, so
    // ["a", ""] gives "/a/" and an empty list gives "".
    if (has_opaque_path()) return std::get<std::string>(path);
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(path)) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

// The password appears only when it is non-empty, so credentials read "user@" or "user:pass@";
// exclude_fragment drops any "#" part.
std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out.push_back('@');
        }
        out += host->serialize();
        if (port) out += ":" + std::to_string(*port);
    } else if (!has_opaque_path()) {
        // Without a host, a path starting with an empty segment would read as
        // an authority ("//"): "/." keeps it a path.
        const auto& segments = std::get<std::vector<std::string>>(path);
        if (segments.size() > 1 && segments[0].empty()) out += "/.";
    }
    out += serialize_path();
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

// --- Origins -----------------------------------------------------------------------

Origin Origin::tuple(std::string scheme, Host host, std::optional<std::uint16_t> port) {
    Origin origin;
    origin.scheme_ = std::move(scheme);
    origin.host_ = std::move(host);
    origin.port_ = port;
    return origin;
}

// Each call takes a fresh id from a process-wide counter, so two opaque origins are equal only
// when they carry the same id.
Origin Origin::opaque() {
    static std::atomic<std::uint64_t> next_id{1};
    Origin origin;
    origin.opaque_id_ = next_id.fetch_add(1, std::memory_order_relaxed);
    return origin;
}

std::string Origin::serialize() const {
    if (is_opaque()) return "null";
    std::string out = scheme_ + "://" + host_.serialize();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

// When either side is opaque the ids decide; tuples compare scheme, host and port.
bool operator==(const Origin& a, const Origin& b) {
    if (a.is_opaque() || b.is_opaque()) return a.opaque_id_ == b.opaque_id_;
    return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

Origin Url::origin() const {
    if (scheme == "blob") {
        // A blob URL's origin is that of the URL in its path, for HTTP(S) ones.
        auto inner = parse_url(serialize_path());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return Origin::opaque();
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss")
        return host ? Origin::tuple(scheme, *host, port) : Origin::tuple(scheme, Host(), port);
    return Origin::opaque();
}

// --- The URL API's getters ----------------------------------------------------------

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    if (!host) return {};
    if (!port) return host->serialize();
    return host->serialize() + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host ? host->serialize() : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const { return serialize_path(); }

// An empty query reads as "", like an absent one; hash() does the same for the fragment.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

}  // namespace platform
