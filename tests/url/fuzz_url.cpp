// The URL parser, on any text alone and against any base. A URL that parses
// serialises to ASCII text that parses again to the same record and text, and
// its origin and getters hold still across that round.
// Input: the URL text, then (after 0x1F) a base URL text.
#include "fuzz/fuzz_support.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void check_round_trip(const platform::Url& url) {
    const std::string href = url.serialize();
    fuzz::check(is_ascii(href), "a serialised URL is ASCII");
    fuzz::check(url.serialize(true) == href.substr(0, url.serialize(true).size()),
                "the URL without its fragment is a prefix of the URL");
    platform::Result<platform::Url> again = platform::parse_url(href);
    fuzz::check(again.ok(), "a serialised URL parses again: " + fuzz::printable(href));
    fuzz::check(*again == url, "a serialised URL parses to the same record: " + fuzz::printable(href));
    fuzz::check(again->serialize() == href, "a serialised URL serialises to the same text");
    fuzz::check(again->origin().serialize() == url.origin().serialize(), "the origin holds across the round");
    fuzz::check(again->pathname() == url.pathname() && again->search() == url.search() &&
                    again->hash() == url.hash() && again->host_and_port() == url.host_and_port(),
                "the getters hold across the round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    if (auto url = platform::parse_url(fields[0])) check_round_trip(*url);
    if (fields.has(1)) {
        if (auto base = platform::parse_url(fields[1])) {
            check_round_trip(*base);
            if (auto url = platform::parse_url(fields[0], &*base)) check_round_trip(*url);
        }
    }
    return 0;
}
