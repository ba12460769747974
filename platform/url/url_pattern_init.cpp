// From texts to component pattern strings: the canonicalisation callbacks (which
// run the URL parser on a dummy URL), "process a URLPatternInit" and the
// constructor-string parser.
#include <array>

#include "url_pattern_internal.hpp"

namespace platform::url_pattern_detail {
namespace {

// The dummy URL that canonicalisation parses pieces into: "https://dummy.invalid/".
Url dummy_url() {
    // Built once on first use; if the parse fails the default Url is used instead. Each call
    // returns a copy, so callers can change their own Url without touching the shared one.
    static const Url dummy = [] {
        auto parsed = parse_url("https://dummy.invalid/");
        return parsed ? *parsed : Url{};
    }();
    return dummy;
}

// Builds messages such as: invalid port "x" in URL pattern.
Error canonicalisation_error(std::string_view what, std::string_view value) {
    return make_error("invalid " + std::string(what) + " \"" + std::string(value) + "\" in URL pattern");
}

bool is_ascii_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// These six scheme texts are what protocol_component_matches_special_scheme tries against a
// compiled protocol pattern.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lowercase(std::string_view value) {
    std::string result(value);
    for (char& c : result) {
        // Only the bytes A to Z change, so the bytes of multi-byte UTF-8 sequences pass through
        // untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// An ASCII letter, then letters, digits, "+", "-" and ".".
bool is_scheme_text(std::string_view value) {
    // Example: "https" and "git+ssh" pass. "1ab" fails on its first character, "a b" fails on the
    // space, and empty text fails.
    if (value.empty() || !is_ascii_alpha(value.front())) return false;
    for (char c : value) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Compares "xn--" without regard to case, so "XN--abc" also counts.
bool starts_with_punycode_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
           label[2] == '-' && label[3] == '-';
}

// Letters, digits, "-" and "." only (no percent-encoding, nothing forbidden, no
// code point that IDNA maps other than by case); a last label (before an
// optional final ".") that starts with a letter or "-", so that it is no IPv4
// number; and no "xn--" label, which IDNA would decode and check.
bool is_plain_ascii_domain(std::string_view value) {
    // label_start marks the first character of the current label. The loop runs to value.size()
    // inclusive so that the last label, which has no "." after it, is also checked for the
    // Punycode prefix.
    std::size_t label_start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || value[i] == '.') {
            if (starts_with_punycode_prefix(value.substr(label_start, i - label_start))) return false;
            label_start = i + 1;
            continue;
        }
        char c = value[i];
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-') return false;
    }
    std::string_view name = value;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::size_t last_dot = name.rfind('.');
    std::string_view last_label = last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
    // Empty text gives an empty last label and so false, as does "a.." (last label empty after one
    // dot is dropped).
    return !last_label.empty() && !is_ascii_digit(last_label.front());
}

// The port number of a text of ASCII digits, or nothing (for anything else, and
// for a number out of range, which the parser reports).
std::optional<std::uint16_t> plain_port_number(std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (char c : value) {
        if (!is_ascii_digit(c)) return std::nullopt;
    }
    // Leading zeros are skipped before counting digits. "0000" gives 0, and "080" gives 80.
    std::size_t first = value.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    std::string_view digits = value.substr(first);
    // More than five significant digits is always above 65535. Rejecting it here also keeps the
    // unsigned accumulation below from overflowing. "99999" passes this check but fails the range
    // test, and goes to the parser.
    if (digits.size() > 5) return std::nullopt;
    unsigned number = 0;
    for (char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    // The scheme state takes a scheme's own characters as they are, lower-cased,
    // and "://dummy.invalid/" after any scheme parses; so such a text needs no parse.
    if (is_scheme_text(value)) return ascii_lowercase(value);
    // Anything else, such as text with pattern-looking characters, is checked by a real parse.
    return canonicalize_protocol_by_url_parser(value);
}

Result<std::string> canonicalize_protocol_by_url_parser(std::string_view value) {
    if (value.empty()) return std::string();
    // The value becomes the scheme of an otherwise fixed absolute URL. A failed parse turns into a
    // protocol error naming the original value.
    auto parsed = parse_url(std::string(value) + "://dummy.invalid/");
    if (!parsed) return canonicalisation_error("protocol", value);
    return parsed->scheme;
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    // Username and password share the userinfo percent-encode set, so both canonicalize the same
    // way.
    return utf8_percent_encode(value, PercentEncodeSet::Userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    return utf8_percent_encode(value, PercentEncodeSet::Userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) return std::string();
    // A domain of letters, digits, "-" and "." that cannot be an IPv4 address
    // and holds no Punycode label: domain to ASCII only lower-cases it.
    if (is_plain_ascii_domain(value)) return ascii_lowercase(value);
    return canonicalize_hostname_by_url_parser(value);
}

Result<std::string> canonicalize_hostname_by_url_parser(std::string_view value) {
    if (value.empty()) return std::string();
    // The hostname state parses into a copy of the dummy URL, overriding its host. An absent host
    // after a successful parse yields empty text.
    Url dummy = dummy_url();
    if (!basic_url_parse(value, dummy, UrlParseState::Hostname)) return canonicalisation_error("hostname", value);
    return dummy.host ? dummy.host->serialize() : std::string();
}

// Checks characters only: hex digits, brackets and colons. ASCII letters are lower-cased, so
// "[::ABCD]" gives "[::abcd]". Any other character, such as "%", is an error. Bracket placement is
// not checked.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (char c : value) {
        if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
            return canonicalisation_error("IPv6 hostname", value);
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

// The protocol is optional. Without one, no port is treated as a default.
Result<std::string> canonicalize_port_for(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // Digits alone: the port state reads them as a number, and a scheme's
    // default port is no port.
    if (auto port = plain_port_number(value)) {
        // A port equal to default_port of the protocol becomes empty text. For example, if
        // default_port gives 443 for "https", then "0443" yields "".
        if (protocol && default_port(*protocol) == *port) return std::string();
        return std::to_string(*port);
    }
    return canonicalize_port_by_url_parser(value, protocol);
}

Result<std::string> canonicalize_port_by_url_parser(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    Url dummy = dummy_url();
    // An absent protocol leaves the dummy with an empty scheme, so the parser sees no scheme of
    // its own to take a default port from.
    dummy.scheme = protocol ? std::string(*protocol) : std::string();
    if (!basic_url_parse(value, dummy, UrlParseState::Port)) return canonicalisation_error("port", value);
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Result<std::string> canonicalize_port(std::string_view value) { return canonicalize_port_for(value, std::nullopt); }

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // The parser puts a "/" before a path that lacks one, and would read a leading
    // "." after it as a dot segment; "/-" in front, taken off again, keeps a piece
    // of a path as it is.
    bool leading_slash = value.front() == '/';
    // Example: "a/b" is parsed as "/-a/b" and serialized as "/-a/b". Dropping two characters gives
    // back "a/b". A text already starting with "/" is parsed unchanged.
    std::string modified_value = leading_slash ? std::string() : std::string("/-");
    modified_value += value;
    Url dummy = dummy_url();
    // Starting from an empty segment list keeps the dummy's own "/" path out of the result. The
    // parse result is not checked; whatever path the parse left is serialized.
    dummy.path = std::vector<std::string>{};
    (void)basic_url_parse(modified_value, dummy, UrlParseState::PathStart);
    std::string result = dummy.serialize_path();
    // The size check keeps substr from being called on a result shorter than the two added
    // characters.
    if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    Url dummy = dummy_url();
    // An empty string path puts the parse into the opaque form, so the text is kept as one piece
    // and not split into segments. A failed parse is a pathname error.
    dummy.path = std::string();
    if (!basic_url_parse(value, dummy, UrlParseState::OpaquePath)) return canonicalisation_error("pathname", value);
    return dummy.serialize_path();
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    Url dummy = dummy_url();
    // The query (and, below, the fragment) starts as empty text, so the parse appends to it.
    // value_or covers the case where the parse leaves it absent.
    dummy.query = std::string();
    (void)basic_url_parse(value, dummy, UrlParseState::Query);
    return dummy.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    Url dummy = dummy_url();
    dummy.fragment = std::string();
    (void)basic_url_parse(value, dummy, UrlParseState::Fragment);
    return dummy.fragment.value_or(std::string());
}

// An IPv6 pattern can begin with a literal "[", a group "{[", or an escaped "\[". A text shorter
// than two characters, "[" included, never counts.
bool hostname_pattern_is_ipv6(std::string_view pattern) {
    if (pattern.size() < 2) return false;
    if (pattern[0] == '[') return true;
    if (pattern[0] == '{' && pattern[1] == '[') return true;
    if (pattern[0] == '\\' && pattern[1] == '[') return true;
    return false;
}

// True if the compiled pattern matches any one of the six scheme names. For example, a pattern
// that matches "https" counts even if it also matches non-special schemes.
bool protocol_component_matches_special_scheme(const Component& protocol) {
    for (std::string_view scheme : kSpecialSchemes) {
        if (protocol.matches(scheme)) return true;
    }
    return false;
}

// --- process a URLPatternInit ---------------------------------------------------------

namespace {

// In pattern mode, base URL pieces are escaped so their characters match literally. In URL mode
// they are used as they are.
std::string process_base_url_string(std::string_view input, InitMode mode) {
    if (mode != InitMode::Pattern) return std::string(input);
    return escape_pattern_string(input);
}

// URL mode only accepts a literal leading "/". Pattern mode also accepts an escaped "\/" and a
// group opening "{/".
bool is_absolute_pathname(std::string_view input, InitMode mode) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (mode == InitMode::Url) return false;
    if (input.size() < 2) return false;
    if (input[0] == '\\' && input[1] == '/') return true;
    if (input[0] == '{' && input[1] == '/') return true;
    return false;
}

Result<std::string> process_protocol_for_init(std::string_view value, InitMode mode) {
    std::string_view stripped = value;
    // Only one trailing ":" is removed: "https:" gives "https", and "a::" gives "a:".
    if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
    if (mode == InitMode::Pattern) return std::string(stripped);
    return canonicalize_protocol(stripped);
}

Result<std::string> process_pathname_for_init(std::string value, std::string_view protocol, InitMode mode) {
    if (mode == InitMode::Pattern) return value;
    // An empty or special protocol selects the segmented path form; any other protocol, such as
    // "data", selects the opaque form.
    if (protocol.empty() || is_special_scheme(protocol)) return canonicalize_pathname(value);
    return canonicalize_opaque_pathname(value);
}

Result<std::string> strip_and_canonicalize(std::string_view value, char leading, InitMode mode,
                                           Result<std::string> (*canonicalize)(std::string_view)) {
    std::string_view stripped = value;
    if (!stripped.empty() && stripped.front() == leading) stripped.remove_prefix(1);
    if (mode == InitMode::Pattern) return std::string(stripped);
    return canonicalize(stripped);
}

}  // namespace

// The init's components override those taken from its base URL. Each canonicalization failure is
// returned at once as the error, and in pattern mode the given texts are kept without
// canonicalization.
Result<UrlPatternInit> process_init(UrlPatternInit init, InitMode mode) {
    UrlPatternInit result;
    if (mode == InitMode::Url) {
        // Matching starts from empty components; pattern creation from absent ones.
        result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
            result.search = result.hash = std::string();
    }
    std::optional<Url> base_url;
    if (init.base_url) {
        auto parsed = parse_url(*init.base_url);
        if (!parsed) return make_error("invalid base URL \"" + *init.base_url + "\"");
        base_url = std::move(*parsed);
        const Url& base = *base_url;
        // Components are inherited from the base in URL order. Each one is taken only when none of
        // the earlier components was given, so giving hostname stops inheritance of port, path,
        // search and hash, though not of protocol. Username and password are never inherited in
        // pattern mode.
        if (!init.protocol) result.protocol = process_base_url_string(base.scheme, mode);
        if (mode != InitMode::Pattern && !init.protocol && !init.hostname && !init.port && !init.username)
            result.username = process_base_url_string(base.username, mode);
        if (mode != InitMode::Pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
            !init.password)
            result.password = process_base_url_string(base.password, mode);
        if (!init.protocol && !init.hostname) {
            std::string base_host = base.host ? base.host->serialize() : std::string();
            result.hostname = process_base_url_string(base_host, mode);
        }
        if (!init.protocol && !init.hostname && !init.port)
            result.port = base.port ? std::to_string(*base.port) : std::string();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = process_base_url_string(base.serialize_path(), mode);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = process_base_url_string(base.query.value_or(std::string()), mode);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
            result.hash = process_base_url_string(base.fragment.value_or(std::string()), mode);
    }
    if (init.protocol) {
        auto value = process_protocol_for_init(*init.protocol, mode);
        if (!value) return value.error();
        result.protocol = std::move(*value);
    }
    if (init.username) {
        if (mode == InitMode::Pattern) {
            result.username = std::move(*init.username);
        } else {
            auto value = canonicalize_username(*init.username);
            if (!value) return value.error();
            result.username = std::move(*value);
        }
    }
    if (init.password) {
        if (mode == InitMode::Pattern) {
            result.password = std::move(*init.password);
        } else {
            auto value = canonicalize_password(*init.password);
            if (!value) return value.error();
            result.password = std::move(*value);
        }
    }
    if (init.hostname) {
        if (mode == InitMode::Pattern) {
            result.hostname = std::move(*init.hostname);
        } else {
            auto value = canonicalize_hostname(*init.hostname);
            if (!value) return value.error();
            result.hostname = std::move(*value);
        }
    }
    // This is read after the protocol has been set from either the init or the base, so port
    // defaulting and pathname form both use that final protocol. An absent protocol gives an empty
    // view.
    std::string_view result_protocol = result.protocol ? std::string_view(*result.protocol) : std::string_view();
    if (init.port) {
        if (mode == InitMode::Pattern) {
            result.port = std::move(*init.port);
        } else {
            auto value = canonicalize_port_for(*init.port, result_protocol);
            if (!value) return value.error();
            result.port = std::move(*value);
        }
    }
    if (init.pathname) {
        std::string pathname = std::move(*init.pathname);
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, mode)) {
            // A relative pathname continues the base URL's directory.
            std::string base_url_path = process_base_url_string(base_url->serialize_path(), mode);
            auto slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) pathname = base_url_path.substr(0, slash_index + 1) + pathname;
        }
        auto value = process_pathname_for_init(std::move(pathname), result_protocol, mode);
        if (!value) return value.error();
        result.pathname = std::move(*value);
    }
    if (init.search) {
        auto value = strip_and_canonicalize(*init.search, '?', mode, canonicalize_search);
        if (!value) return value.error();
        result.search = std::move(*value);
    }
    if (init.hash) {
        auto value = strip_and_canonicalize(*init.hash, '#', mode, canonicalize_hash);
        if (!value) return value.error();
        result.hash = std::move(*value);
    }
    return result;
}

// --- The constructor-string parser --------------------------------------------------

namespace {

// Init scans for a protocol terminator, and Authority scans for "@". Neither owns a component,
// which component_of reflects.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Splits one constructor string into pattern texts for each component. It walks the token list
// once, moving from state to state on separator tokens. In Init and Authority it looks ahead and
// then rewinds to re-read the same tokens in the state it settled on. Each component is the input
// text between component_start_ and the separator that ends it.
class ConstructorStringParser {
public:
    // ASCII text is tokenized as it stands; other text as code points.
    explicit ConstructorStringParser(std::string_view input) : ascii_(is_ascii(input)) {
        // Only one of the two inputs is filled. ascii_input_ views the caller's text, which must
        // outlive the parser.
        if (ascii_) ascii_input_ = input;
        else decoded_input_ = decode_utf8(input);
    }

    Result<UrlPatternInit> run() {
        // The lenient policy means invalid characters become tokens rather than errors. Such
        // tokens still count as separators in is_non_special_pattern_char.
        auto tokens = ascii_ ? tokenize_ascii(ascii_input_, TokenizePolicy::Lenient)
                             : tokenize(decoded_input_, TokenizePolicy::Lenient);
        if (!tokens) return tokens.error();
        token_list_ = std::move(*tokens);
        while (token_index_ < token_list_.size()) {
            // Each step normally advances one token. change_state and rewind set the increment to
            // 0, so the index lands exactly where they put it.
            token_increment_ = 1;
            if (token_list_[token_index_].type == TokenType::End) {
                if (state_ == State::Init) {
                    // No protocol terminator: a relative pattern.
                    rewind();
                    // Example: "/foo?x" has no ":" and so reaches End in Init. After the rewind
                    // the first token is "/", so parsing restarts in Pathname from index 0.
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else change_state(State::Pathname, 0);
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::Authority) {
                    // No "@": no username or password.
                    rewind_and_set_state(State::Hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                // Stores the last open component, which ends at the End token's input index.
                change_state(State::Done, 0);
                break;
            }
            if (is_group_open()) {
                // Component boundaries never lie inside "{ ... }".
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            // A group close drops the depth and then goes through the state switch like any other
            // token. Every other token inside a group is skipped.
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::Init:
                    // Rewinding to index 0 re-reads the protocol text in the Protocol state. There
                    // the same ":" ends and stores it.
                    if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
                    break;
                case State::Protocol:
                    if (is_protocol_suffix()) {
                        if (auto status = compute_protocol_matches_special_scheme_flag(); !status)
                            return status.error();
                        State next_state = State::Pathname;
                        std::size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next_state = State::Authority;
                            skip = 3;
                        } else if (protocol_matches_special_scheme_) {
                            next_state = State::Authority;
                        }
                        change_state(next_state, skip);
                    }
                    break;
                case State::Authority:
                    // Once an "@" is found, the text since the component start is re-read as a
                    // username. A "/", "?" or "#" first means there is no userinfo, so it is
                    // re-read as a hostname.
                    if (is_identity_terminator()) rewind_and_set_state(State::Username);
                    else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                        rewind_and_set_state(State::Hostname);
                    break;
                case State::Username:
                    if (is_password_prefix()) change_state(State::Password, 1);
                    else if (is_identity_terminator()) change_state(State::Hostname, 1);
                    break;
                case State::Password:
                    if (is_identity_terminator()) change_state(State::Hostname, 1);
                    break;
                case State::Hostname:
                    // Colons inside brackets are not port prefixes. In "[::1]:8080" only the colon
                    // after "]" starts the port. A stray "]" can make the depth negative, which
                    // also blocks port detection.
                    if (is_ipv6_open()) ++hostname_ipv6_bracket_depth_;
                    else if (is_ipv6_close()) --hostname_ipv6_bracket_depth_;
                    else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) change_state(State::Port, 1);
                    else if (is_pathname_start()) change_state(State::Pathname, 0);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                case State::Port:
                    if (is_pathname_start()) change_state(State::Pathname, 0);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                case State::Pathname:
                    if (is_search_prefix()) change_state(State::Search, 1);
                    else if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                case State::Search:
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    break;
                case State::Hash:
                case State::Done:
                    break;
            }
            token_index_ += token_increment_;
        }
        // A hostname without a port means the default port.
        if (result_.hostname && !result_.port) result_.port = std::string();
        return std::move(result_);
    }

private:
    // Init, Authority and Done map to null. change_state never stores text for them.
    std::optional<std::string>* component_of(State state) {
        switch (state) {
            case State::Protocol: return &result_.protocol;
            case State::Username: return &result_.username;
            case State::Password: return &result_.password;
            case State::Hostname: return &result_.hostname;
            case State::Port: return &result_.port;
            case State::Pathname: return &result_.pathname;
            case State::Search: return &result_.search;
            case State::Hash: return &result_.hash;
            default: return nullptr;
        }
    }

    void change_state(State new_state, std::size_t skip) {
        if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
            *component_of(state_) = make_component_string();
        }
        if (state_ != State::Init && new_state != State::Done) {
            bool from_before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                        state_ == State::Username || state_ == State::Password;
            bool from_before_pathname = from_before_hostname || state_ == State::Hostname || state_ == State::Port;
            if (from_before_hostname &&
                (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
                 new_state == State::Hash) &&
                !result_.hostname) {
                result_.hostname = std::string();
            }
            if (from_before_pathname && (new_state == State::Search || new_state == State::Hash) &&
                !result_.pathname) {
                result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
            }
            if ((from_before_pathname || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
                result_.search = std::string();
            }
        }
        state_ = new_state;
        // skip moves past the separator tokens, so the new component starts after them.
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // Indexes past the end get the final token, so lookahead at the end of the list stays in
    // range. The token list must not be empty.
    const Token& get_safe_token(std::size_t index) const {
        if (index < token_list_.size()) return token_list_[index];
        return token_list_.back();
    }

    static bool has_value(const Token& token, char value) {
        return token.value.size() == 1 && token.value[0] == value;
    }

    // Only plain, escaped or invalid character tokens count as separators. A name, regexp, group
    // or wildcard token whose text matches is never a separator.
    bool is_non_special_pattern_char(std::size_t index, char value) const {
        const Token& token = get_safe_token(index);
        if (!has_value(token, value)) return false;
        return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
               token.type == TokenType::InvalidChar;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }

    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(token_index_ + 1, '/') && is_non_special_pattern_char(token_index_ + 2, '/');
    }

    bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }

    bool is_search_prefix() const {
        if (is_non_special_pattern_char(token_index_, '?')) return true;
        // Indexes the list directly; the loop in run keeps token_index_ in range.
        if (!has_value(token_list_[token_index_], '?')) return false;
        // A "?" token of another type still counts at index 0, or after a token that is not a
        // name, regexp, group close or asterisk. So in ":id?" the "?" after the name stays part of
        // the component.
        if (token_index_ == 0) return true;
        const Token& previous_token = get_safe_token(token_index_ - 1);
        return previous_token.type != TokenType::Name && previous_token.type != TokenType::Regexp &&
               previous_token.type != TokenType::Close && previous_token.type != TokenType::Asterisk;
    }

    bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
    bool is_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
    bool is_group_close() const { return token_list_[token_index_].type == TokenType::Close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

    // Takes the input between the start token's input index and the current token's input index.
    // These are byte offsets for ASCII input and code-point offsets otherwise, re-encoded to
    // UTF-8. An end before the start yields empty text.
    std::string make_component_string() const {
        const Token& token = token_list_[token_index_];
        std::size_t component_start_input_index = get_safe_token(component_start_).index;
        std::size_t end_index = token.index;
        if (end_index < component_start_input_index) return std::string();
        std::size_t length = end_index - component_start_input_index;
        if (ascii_) return std::string(ascii_input_.substr(component_start_input_index, length));
        return encode_utf8(std::u32string_view(decoded_input_).substr(component_start_input_index, length));
    }

    Status compute_protocol_matches_special_scheme_flag() {
        std::string protocol_string = make_component_string();
        // The protocol text is compiled as a pattern, so a pattern protocol can match special
        // schemes too. A compile error becomes the error that run returns.
        auto protocol_component = Component::compile(protocol_string, canonicalize_protocol, kDefaultOptions);
        if (!protocol_component) return protocol_component.error();
        if (protocol_component_matches_special_scheme(*protocol_component)) protocol_matches_special_scheme_ = true;
        return {};
    }

    bool ascii_;
    std::string_view ascii_input_;
    std::u32string decoded_input_;
    std::vector<Token> token_list_;
    UrlPatternInit result_;
    // Token index of the current component's first token, where rewinds return to.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    // The amount run adds after each step. It is 1 by default and 0 after change_state or a
    // rewind.
    std::size_t token_increment_ = 1;
    // Unsigned count of open groups. It is only decremented when a close token arrives while it is
    // above zero.
    std::size_t group_depth_ = 0;
    int hostname_ipv6_bracket_depth_ = 0;
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    // The temporary parser lives until run returns, so the view of input stays valid throughout.
    return ConstructorStringParser(input).run();
}

}  // namespace platform::url_pattern_detail
