// URL patterns from a constructor text (with or without a base URL) or from an
// init dictionary, and their test and exec on URL texts, parsed URLs and init
// dictionaries. test agrees with exec; a URL text and its parsed record match
// alike; the pattern strings that a pattern gives make the same pattern again;
// each group's value is a piece of its component's input; and a URL of a special
// scheme matches as the init dictionary of its components does.
// Input fields: a control field (first byte: bit 0 init dictionary, bit 1 ignore
// case, bit 2 a base URL; two more bytes: which of the nine init members are
// given); then the constructor text and the base URL, or the nine init members
// (protocol, username, password, hostname, port, pathname, search, hash, base
// URL); then URL texts to match, the last of them against the one after it.
#include <array>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace {

using platform::UrlPattern;
using platform::UrlPatternInit;

std::array<std::optional<std::string>*, 9> members(UrlPatternInit& init) {
    return {&init.protocol, &init.username, &init.password, &init.hostname, &init.port,
            &init.pathname, &init.search,   &init.hash,     &init.base_url};
}

// Each group's value, when set, is a piece of the component's input.
void check_groups(const platform::UrlPatternComponentResult& component) {
    for (const auto& [name, value] : component.groups)
        if (value) fuzz::check(component.input.find(*value) != std::string::npos, "a group is a piece of its input");
}

void check_result(const platform::UrlPatternResult& result) {
    for (const auto* component : {&result.protocol, &result.username, &result.password, &result.hostname,
                                  &result.port, &result.pathname, &result.search, &result.hash})
        check_groups(*component);
}

// The init dictionary of a parsed URL's components, as a page would write them.
UrlPatternInit init_of(const platform::Url& url) {
    UrlPatternInit init;
    std::string protocol = url.protocol();
    init.protocol = protocol.substr(0, protocol.size() - 1);
    init.username = url.username;
    init.password = url.password;
    init.hostname = url.hostname();
    init.port = url.port_text();
    init.pathname = url.pathname();
    init.search = url.query.value_or("");
    init.hash = url.fragment.value_or("");
    return init;
}

void check_matching(const UrlPattern& pattern, std::string_view input, std::optional<std::string_view> base) {
    const bool tested = pattern.test(input, base);
    const auto executed = pattern.exec(input, base);
    fuzz::check(tested == executed.has_value(), "test agrees with exec on a URL text");
    if (executed) check_result(*executed);

    std::optional<platform::Url> base_url;
    if (base) {
        auto parsed_base = platform::parse_url(*base);
        if (!parsed_base) {
            fuzz::check(!tested, "nothing matches against a base that does not parse");
            return;
        }
        base_url = std::move(*parsed_base);
    }
    auto url = platform::parse_url(input, base_url ? &*base_url : nullptr);
    if (!url) {
        fuzz::check(!tested, "a URL text that does not parse matches nothing");
        return;
    }
    fuzz::check(pattern.test(*url) == tested, "a URL text and its record match alike");
    auto from_record = pattern.exec(*url);
    fuzz::check(from_record.has_value() == tested, "test agrees with exec on a URL record");

    // The components of a URL of a special scheme (other than file) are canonical
    // already and read the same from an init dictionary. (Other hosts are not: an
    // init dictionary's hostname is read as a domain whatever its scheme.)
    const UrlPatternInit init = init_of(*url);
    const bool init_tested = pattern.test(init);
    fuzz::check(init_tested == pattern.exec(init).has_value(), "test agrees with exec on an init dictionary");
    if (url->is_special() && url->scheme != "file") {
        fuzz::check(init_tested == tested, "a URL and the init dictionary of its components match alike: " +
                                               fuzz::printable(url->serialize()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    const std::string_view control = fields[0];
    const unsigned mode = fields.choice(0);
    const platform::UrlPatternOptions options{.ignore_case = (mode & 2) != 0};

    std::size_t next = 1;
    platform::Result<UrlPattern> pattern = platform::make_error("no pattern");
    if (mode & 1) {
        unsigned given = (control.size() > 1 ? static_cast<unsigned char>(control[1]) : 0xFFu) |
                         (control.size() > 2 ? static_cast<unsigned>(static_cast<unsigned char>(control[2])) << 8 : 0u);
        UrlPatternInit init;
        auto slots = members(init);
        for (std::size_t i = 0; i < slots.size(); ++i, ++next)
            if (given & (1u << i)) *slots[i] = std::string(fields[next]);
        pattern = UrlPattern::create(init, options);
    } else {
        std::optional<std::string_view> base;
        if (mode & 4) base = fields[2];
        pattern = UrlPattern::create(fields[1], base, options);
        next = 3;
    }
    if (!pattern) return 0;

    // The pattern strings make the same pattern again, except where an init
    // dictionary reads them otherwise: it drops a protocol's final ":", a search's
    // leading "?" and a hash's leading "#".
    const bool init_reads_alike =
        !pattern->protocol().ends_with(':') && !pattern->search().starts_with('?') && !pattern->hash().starts_with('#');
    UrlPatternInit strings{pattern->protocol(), pattern->username(), pattern->password(), pattern->hostname(),
                           pattern->port(),     pattern->pathname(), pattern->search(),   pattern->hash()};
    auto again = UrlPattern::create(strings, options);
    fuzz::check(again.ok(), "a pattern's strings make a pattern");
    // A port text that only reads as its protocol's default port ("443x" for
    // "https") is kept, since only an exact default port is dropped; read again
    // from the strings it is exact, and dropped.
    const auto default_port = platform::default_port(pattern->protocol());
    const bool port_dropped_again = default_port && pattern->port() == std::to_string(*default_port);
    if (init_reads_alike) {
        fuzz::check(again->protocol() == pattern->protocol() && again->username() == pattern->username() &&
                        again->password() == pattern->password() && again->hostname() == pattern->hostname() &&
                        again->port() == (port_dropped_again ? std::string() : pattern->port()) &&
                        again->pathname() == pattern->pathname() &&
                        again->search() == pattern->search() && again->hash() == pattern->hash(),
                    "a pattern's strings make the same pattern");
    }
    fuzz::check(again->has_regexp_groups() == pattern->has_regexp_groups(), "and the same regexp groups");

    for (std::size_t i = next; i < fields.size(); ++i) {
        const bool last_with_base = i + 2 == fields.size();
        std::optional<std::string_view> base;
        if (last_with_base) base = fields[i + 1];
        check_matching(*pattern, fields[i], base);
        if (last_with_base) break;
    }
    return 0;
}
