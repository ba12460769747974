// URL patterns by the WHATWG URL Pattern standard, and the label globs of the
// permission tables.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/url.hpp"

namespace platform {

// The URLPatternInit dictionary: absent members are std::nullopt.
struct UrlPatternInit {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

// The result of one component's match: the matched input and its named groups
// (an unmatched optional group is std::nullopt).
struct UrlPatternComponentResult {
    std::string input;
    std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// A compiled URL pattern. Immutable once made; copies share the compiled form.
class UrlPattern {
public:
    // new URLPattern(input, baseURL?, options): the constructor-string form.
    static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
                                     UrlPatternOptions options = {});
    // new URLPattern(init, options).
    static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

    // test() and exec() of a URL text (with an optional base URL text).
    bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base_url = std::nullopt) const;
    // Matching of an already parsed URL (the standard's match of a URL record): no reparsing.
    bool test(const Url& url) const;
    std::optional<UrlPatternResult> exec(const Url& url) const;
    // test() and exec() of an init dictionary.
    bool test(const UrlPatternInit& input) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalised pattern string of each component, as the getters give them.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    struct Compiled;

private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

// A label glob: matches a whole label, case-sensitively; "*" any run, "?" one
// character, "[...]" a set ("[!...]" a negated set, ranges "a-z"); "\" quotes.
class LabelPattern {
public:
    const std::string& text() const { return text_; }
    bool matches(std::string_view label) const;

    struct Token;

private:
    friend Result<LabelPattern> parse_glob(std::string_view text);
    std::string text_;
    std::shared_ptr<const std::vector<Token>> tokens_;
};

Result<LabelPattern> parse_glob(std::string_view text);

}  // namespace platform
