// URLs by the WHATWG URL Standard: parsing (with the basic URL parser's state
// overrides, which URL patterns need for canonicalisation), serialisation,
// origins and the host parser (IDNA through UTS #46).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// A host: a domain (ASCII after IDNA), an IPv4 or IPv6 address, an opaque host
// (non-special URLs), or the empty host.
class Host {
public:
    struct Domain { std::string ascii; friend bool operator==(const Domain&, const Domain&) = default; };
    struct Ipv4 { std::uint32_t address = 0; friend bool operator==(const Ipv4&, const Ipv4&) = default; };
    struct Ipv6 { std::array<std::uint16_t, 8> pieces{}; friend bool operator==(const Ipv6&, const Ipv6&) = default; };
    struct Opaque { std::string text; friend bool operator==(const Opaque&, const Opaque&) = default; };
    struct Empty { friend bool operator==(const Empty&, const Empty&) = default; };
    using Value = std::variant<Domain, Ipv4, Ipv6, Opaque, Empty>;

    Host() : value_(Empty{}) {}
    explicit Host(Value value) : value_(std::move(value)) {}

    const Value& value() const { return value_; }
    bool is_empty() const { return std::holds_alternative<Empty>(value_); }
    // The host serializer: IPv6 in brackets with the longest run of zeros compressed.
    std::string serialize() const;

    friend bool operator==(const Host&, const Host&) = default;

private:
    Value value_;
};

// An origin: the tuple (scheme, host, port) or an opaque origin. Each opaque
// origin made by Origin::opaque() is equal only to itself and its copies.
class Origin {
public:
    static Origin tuple(std::string scheme, Host host, std::optional<std::uint16_t> port);
    static Origin opaque();

    bool is_opaque() const { return opaque_id_ != 0; }
    const std::string& scheme() const { return scheme_; }
    const Host& host() const { return host_; }
    std::optional<std::uint16_t> port() const { return port_; }

    // "scheme://host[:port]", or "null" for an opaque origin.
    std::string serialize() const;

    friend bool operator==(const Origin& a, const Origin& b);

private:
    std::string scheme_;
    Host host_;
    std::optional<std::uint16_t> port_;
    std::uint64_t opaque_id_ = 0;
};

// The states of the basic URL parser that a state override can start in.
enum class UrlParseState {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Hostname, Port, File, FileSlash,
    FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// A URL record. Fields follow the standard; path is either an opaque path
// (a string) or a list of segments.
struct Url {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    std::variant<std::vector<std::string>, std::string> path;  // segments, or an opaque path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_opaque_path() const { return std::holds_alternative<std::string>(path); }
    bool includes_credentials() const { return !username.empty() || !password.empty(); }

    // The URL serializer: the whole URL ("href"), with or without the fragment.
    std::string serialize(bool exclude_fragment = false) const;
    // The URL path serializer.
    std::string serialize_path() const;
    // The origin as the standard defines it (blob: URLs take their inner URL's origin).
    Origin origin() const;

    // The URL API's getters, as the page sees them ("http:", "example.org:8080", …).
    std::string protocol() const;
    std::string host_and_port() const;  // the "host" getter
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;

    friend bool operator==(const Url&, const Url&) = default;
};

// The default port of a special scheme ("http" → 80, "https" → 443, "ws" → 80,
// "wss" → 443, "ftp" → 21), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// The URL parser: an absolute URL, or a relative reference resolved against base.
// A relative reference without a base, and the empty text, are errors.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The basic URL parser with a state override, on an existing URL record, as the
// URL Pattern standard runs it; an error when the standard says "failure".
// Returning without change (the standard's early "return") counts as success.
Status basic_url_parse(std::string_view input, Url& url, UrlParseState state_override, const Url* base = nullptr);

// The host parser (input already percent-decoded where the standard does so).
Result<Host> parse_host(std::string_view input, bool is_opaque);

// domain to ASCII (UTS #46 through libidn2, with the standard's checks).
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

// Percent-encoding helpers used by URL patterns' canonicalisation.
enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
std::string utf8_percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus = false);

}  // namespace platform
