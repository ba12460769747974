#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url.hpp"

namespace {

using platform::basic_url_parse;
using platform::Host;
using platform::Origin;
using platform::parse_url;
using platform::Url;
using platform::UrlParseState;

Url parsed(std::string_view text, const Url* base = nullptr) {
    auto url = parse_url(text, base);
    EXPECT_TRUE(url.ok()) << text << ": " << (url ? "" : url.error().message);
    return url ? *url : Url{};
}

// --- The program's own URLs ------------------------------------------------------------

TEST(Url, DefaultWebApplicationOrigin) {
    Url url = parsed("https://app.quellmarch.io");
    EXPECT_EQ(url.serialize(), "https://app.quellmarch.io/");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.hostname(), "app.quellmarch.io");
    EXPECT_EQ(url.port, std::nullopt);
    EXPECT_EQ(url.pathname(), "/");

    Origin origin = url.origin();
    EXPECT_FALSE(origin.is_opaque());
    EXPECT_EQ(origin.scheme(), "https");
    EXPECT_EQ(origin.host(), Host(Host::Domain{"app.quellmarch.io"}));
    EXPECT_EQ(origin.port(), std::nullopt);
    EXPECT_EQ(origin.serialize(), "https://app.quellmarch.io");
    EXPECT_EQ(origin, Origin::tuple("https", Host(Host::Domain{"app.quellmarch.io"}), std::nullopt));
}

struct NormalisationCase {
    std::string input;
    std::string href;
};

TEST(Url, NormalisesWhatUsersWrite) {
    const std::vector<NormalisationCase> cases = {
        {"HTTPS://App.Quellmarch.IO", "https://app.quellmarch.io/"},
        {"https://app.quellmarch.io:443/", "https://app.quellmarch.io/"},
        {"http://localhost:80/", "http://localhost/"},
        {"http://localhost:3000", "http://localhost:3000/"},
        {"  https://app.quellmarch.io/  ", "https://app.quellmarch.io/"},
        {"ht\ttps://app.\nquellmarch.io/pa\rth?q#f", "https://app.quellmarch.io/path?q#f"},
        {"https:\\\\app.quellmarch.io\\a\\b", "https://app.quellmarch.io/a/b"},
        {"https://app.quellmarch.io/a/./b/../c/%2e%2E/d", "https://app.quellmarch.io/a/d"},
        {"https://app.quellmarch.io/a b?c d#e f", "https://app.quellmarch.io/a%20b?c%20d#e%20f"},
        {"https://user:pa:ss@app.quellmarch.io/", "https://user:pa%3Ass@app.quellmarch.io/"},
        {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
        {"file:///C|/dir/../x", "file:///C:/x"},
        {"file://localhost/etc/hosts", "file:///etc/hosts"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.input).serialize(), c.href) << c.input;
}

TEST(Url, ResolvesRelativeReferencesAgainstABase) {
    Url base = parsed("https://app.quellmarch.io/a/b/c?q#f");
    const std::vector<NormalisationCase> cases = {
        {"d", "https://app.quellmarch.io/a/b/d"},
        {"../d", "https://app.quellmarch.io/a/d"},
        {"/d", "https://app.quellmarch.io/d"},
        {"//other.example/x", "https://other.example/x"},
        {"?z", "https://app.quellmarch.io/a/b/c?z"},
        {"#g", "https://app.quellmarch.io/a/b/c?q#g"},
        {"", "https://app.quellmarch.io/a/b/c?q"},
        {"http:x", "http://x/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.input, &base).serialize(), c.href) << c.input;
}

struct ErrorCase {
    std::string input;
    std::string message;
};

TEST(Url, RejectsWhatIsNotAnAbsoluteUrlWithAReadableText) {
    const std::vector<ErrorCase> cases = {
        {"", "invalid URL: empty input"},
        {"   ", "invalid URL: empty input"},
        {"app.quellmarch.io", "invalid URL: relative URL without a base"},
        {"/path/only", "invalid URL: relative URL without a base"},
        {"https://", "invalid URL: empty host"},
        {"https://user@/", "invalid URL: credentials without a host"},
        {"https://app.quellmarch.io:99999/", "invalid port number"},
        {"https://app.quellmarch.io:12a/", "invalid port number"},
        {"http://256.0.0.1/", "invalid IPv4 address"},
        {"http://1.2.3.08/", "invalid IPv4 address"},
        {"http://[1:2::3::4]/", "invalid IPv6 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://exa mple.com/", "invalid host: forbidden code point in domain"},
        {"http://a%00b/", "invalid host: forbidden code point in domain"},
        {"http://\xE2\x80\x8D.example/", "invalid host: a domain label breaks the IDNA rules"},
        {"http://\xD9\x8A" "a/", "invalid host: a domain label breaks the bidi rule"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->serialize();
        EXPECT_EQ(url.error().message, c.message) << c.input;
    }
}

// Any bytes are input: ill-formed UTF-8 becomes U+FFFD, percent-encoded where
// the state encodes, and a host that holds one is refused.
TEST(Url, TakesIllFormedUtf8Safely) {
    EXPECT_EQ(parsed("https://app.quellmarch.io/\xFF\xC3?\xE2\x82#\xED\xA0\x80").serialize(),
              "https://app.quellmarch.io/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse_url("https://app\xFF.example/").ok());
    EXPECT_FALSE(parse_url("https://app%FF.example/").ok());
    EXPECT_EQ(parsed("foo://h\xFF/").hostname(), "h%EF%BF%BD");
    EXPECT_EQ(parsed(std::string("https://a.example/x\0y", 21)).pathname(), "/x%00y");
}

// Serialising a parsed URL and parsing that again gives the same text, for any
// input: the parser's own output is always valid input. Random inputs built
// from the pieces that steer the parser, and random bytes.
TEST(Url, SerialisationParsesBackToItself) {
    const std::vector<std::string> pieces = {
        "http:", "https:", "file:", "foo:", "blob:", "//", "/", "\\", "?", "#", "@", ":", "[", "]", ".", "..",
        "%2e", "%", "%41", "%FF", "0x", "1", "255", "09", "a", "B", "\xC3\x9F", "\xE2\x99\xA5", "\xE2\x80\x8D",
        "\xD9\x8A", "-", "xn--", " ", "\t", "\n", "\x01", "\xFF", "\xED\xA0\x80", "C|", "localhost", "::",
        "::ffff:1.2.3.4", "\xEF\xBD\xA1", "=", "\xCC\xB8", "user:pass@", ":8080", ":99999"};
    Url base = parsed("http://user@example.com:81/a/b?c#d");
    std::mt19937 random(20240611);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (auto n = random() % 12; n > 0; --n) {
            if (random() % 10 == 0)
                input.push_back(static_cast<char>(random() % 256));
            else
                input += pieces[random() % pieces.size()];
        }
        auto url = parse_url(input, random() % 2 ? &base : nullptr);
        if (!url) continue;
        ++checked;
        std::string href = url->serialize();
        auto again = parse_url(href);
        ASSERT_TRUE(again.ok()) << input << " -> " << href << ": " << again.error().message;
        ASSERT_EQ(again->serialize(), href) << input;
        ASSERT_EQ(*again, *url) << input;
    }
    EXPECT_GT(checked, 5000);  // the generator reaches the parser's successful paths
}

// --- Hosts -------------------------------------------------------------------------

TEST(Url, ReadsIpv4InEveryNumberForm) {
    const std::vector<NormalisationCase> cases = {
        {"http://127.0.0.1/", "127.0.0.1"},    {"http://0x7f.1/", "127.0.0.1"},
        {"http://0177.0.0.1/", "127.0.0.1"},   {"http://2130706433/", "127.0.0.1"},
        {"http://127.1/", "127.0.0.1"},        {"http://127.0.1./", "127.0.0.1"},
        {"http://0x/", "0.0.0.0"},             {"http://1.2.3.0xff/", "1.2.3.255"},
        {"http://4294967295/", "255.255.255.255"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.input).hostname(), c.href) << c.input;
    EXPECT_FALSE(parse_url("http://4294967296/").ok());
    EXPECT_FALSE(parse_url("http://1.2.3.4.5/").ok());
    // Not ending in a number: a domain.
    EXPECT_EQ(parsed("http://1.2.3.a/").hostname(), "1.2.3.a");
}

TEST(Url, SerialisesIpv6WithTheLongestZeroRunCompressed) {
    const std::vector<NormalisationCase> cases = {
        {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]:8080"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"http://[1:0:2:0:3:0:4:0]/", "[1:0:2:0:3:0:4:0]"},
        {"http://[::]/", "[::]"},
        {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
        {"http://[1::]/", "[1::]"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.input).host_and_port(), c.href) << c.input;
}

TEST(Url, KeepsOpaqueHostsOfNonSpecialSchemes) {
    Url url = parsed("foo://Ex%41mple.COM:99/p");
    EXPECT_EQ(url.host, Host(Host::Opaque{"Ex%41mple.COM"}));
    EXPECT_EQ(url.port, 99);
    EXPECT_FALSE(parse_url("foo://a<b/").ok());
}

struct DomainCase {
    std::string input;
    std::optional<std::string> ascii;
};

// Domain to ASCII as the URL Standard sets UTS #46 up.
TEST(Url, MapsDomainsToAscii) {
    const std::vector<DomainCase> cases = {
        {"Example.COM", "example.com"},
        {"faß.de", "xn--fa-hia.de"},             // non-transitional: ß stays
        {"♥.net", "xn--g6h.net"},                // a symbol that IDNA2008 alone refuses
        {"-x.ß", "-x.xn--zca"},                  // hyphens are not checked
        {"a†--", "xn--a---kp0a"},
        {"Ӏ.com", "xn--s5a.com"},                // mapped since Unicode 16
        {"ẞ.com", "xn--zca.com"},
        {"a\xC2\xAD" "b", "ab"},                 // soft hyphen ignored
        {"=\xC2\xAD\xCC\xB8", "xn--1ch"},        // "=" + U+0338 composes to "≠"
        {"ශ්\xE2\x80\x8Dරී", "xn--10cl1a0b660p"},  // joiner after a virama
        {"x.xn--zca", "x.xn--zca"},
        {"\xE2\x80\x8D.example", std::nullopt},  // joiner without context
        {"\xD9\x8A" "a", std::nullopt},          // right-to-left then left-to-right
        {"xn--a.ß", std::nullopt},               // bad Punycode in a label
        {"www\xE2\x80\xA5lookout.net", std::nullopt},
        {"", std::nullopt},
        {"a%b", std::nullopt},
    };
    for (const auto& c : cases) {
        auto ascii = platform::domain_to_ascii(c.input, false);
        if (c.ascii) {
            ASSERT_TRUE(ascii.ok()) << c.input << ": " << ascii.error().message;
            EXPECT_EQ(*ascii, *c.ascii) << c.input;
        } else {
            EXPECT_FALSE(ascii.ok()) << c.input << " gave " << *ascii;
        }
    }
    // Strict: letters, digits and hyphens, hyphen rules, DNS lengths.
    for (const char* domain : {"a_b.example", "-x.example", "ab--c.example", "-\xE2\x80\xA0.example", "a..example",
                               "x0123456789012345678901234567890123456789012345678901234567890123.example"})
        EXPECT_FALSE(platform::domain_to_ascii(domain, true).ok()) << domain;
    EXPECT_EQ(platform::domain_to_ascii("Bücher.example", true).value(), "xn--bcher-kva.example");
    EXPECT_EQ(platform::domain_to_ascii("xn--bcher-kva.example.", true).value(), "xn--bcher-kva.example.");
}

// --- Origins -----------------------------------------------------------------------

TEST(Url, ComparesOrigins) {
    Origin app = parsed("https://app.quellmarch.io").origin();
    EXPECT_EQ(app, parsed("https://app.quellmarch.io:443/some/path?x").origin());
    EXPECT_EQ(app, parsed("HTTPS://APP.quellmarch.io/").origin());
    EXPECT_NE(app, parsed("http://app.quellmarch.io").origin());
    EXPECT_NE(app, parsed("https://app.quellmarch.io:8443").origin());

    Origin dev = parsed("http://localhost:3000").origin();
    EXPECT_EQ(dev.serialize(), "http://localhost:3000");
    EXPECT_EQ(dev.port(), 3000);
    EXPECT_EQ(dev, parsed("http://localhost:3000/index.html").origin());
    EXPECT_NE(dev, parsed("http://localhost:3001").origin());
    EXPECT_NE(dev, parsed("http://127.0.0.1:3000").origin());
    EXPECT_EQ(parsed("http://127.0.0.1:3000").origin(), parsed("http://0x7f.0.0.1:3000/").origin());
}

TEST(Url, BlobUrlsTakeTheOriginOfTheirInnerHttpUrl) {
    Origin app = parsed("https://app.quellmarch.io").origin();
    EXPECT_EQ(parsed("blob:https://app.quellmarch.io/6a7c3f2e-0000-4000-8000-000000000000").origin(), app);
    EXPECT_EQ(parsed("blob:http://localhost:3000/x").origin().serialize(), "http://localhost:3000");
    for (const char* text : {"blob:ftp://host/x", "blob:file:///x", "blob:blob:https://a/x", "blob:opaque"}) {
        Origin origin = parsed(text).origin();
        EXPECT_TRUE(origin.is_opaque()) << text;
        EXPECT_EQ(origin.serialize(), "null") << text;
    }
}

TEST(Url, OpaqueOriginsEqualOnlyThemselves) {
    Origin a = Origin::opaque();
    Origin b = Origin::opaque();
    Origin copy = a;
    EXPECT_EQ(a, a);
    EXPECT_EQ(a, copy);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.serialize(), "null");

    Url data = parsed("data:text/html,<p>hi</p>");
    EXPECT_NE(data.origin(), data.origin());  // each origin() is a new opaque origin
    for (const char* text : {"file:///etc/hosts", "data:text/plain,x", "quellmarch://open?x=1", "about:blank"})
        EXPECT_TRUE(parsed(text).origin().is_opaque()) << text;
    EXPECT_NE(parsed("https://app.quellmarch.io").origin(), Origin::opaque());
}

TEST(Url, GettersAsThePageSeesThem) {
    Url url = parsed("https://u:p@App.example:8443/a/b?x=1#frag");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.host_and_port(), "app.example:8443");
    EXPECT_EQ(url.hostname(), "app.example");
    EXPECT_EQ(url.port_text(), "8443");
    EXPECT_EQ(url.pathname(), "/a/b");
    EXPECT_EQ(url.search(), "?x=1");
    EXPECT_EQ(url.hash(), "#frag");
    EXPECT_EQ(url.serialize(true), "https://u:p@app.example:8443/a/b?x=1");

    Url empty_parts = parsed("https://app.example/?#");
    EXPECT_EQ(empty_parts.search(), "");
    EXPECT_EQ(empty_parts.hash(), "");
    EXPECT_EQ(empty_parts.serialize(), "https://app.example/?#");
}

// --- State overrides, as URL patterns run them on a dummy URL ---------------------------

struct OverrideCase {
    std::string scheme;  // of the dummy URL
    UrlParseState state;
    std::string input;
    std::optional<std::string> component;  // the component the state writes, or failure
};

// The component that a state override writes ("<null>" when still unset).
std::string component_of(const Url& url, UrlParseState state) {
    switch (state) {
    case UrlParseState::SchemeStart: return url.scheme;
    case UrlParseState::Hostname: return url.host ? url.hostname() : "<null>";
    case UrlParseState::Port: return url.port ? url.port_text() : "<null>";
    case UrlParseState::Query: return url.query.value_or("<null>");
    case UrlParseState::Fragment: return url.fragment.value_or("<null>");
    default: return url.pathname();
    }
}

TEST(Url, StateOverridesOnADummyUrl) {
    const std::vector<OverrideCase> cases = {
        {"", UrlParseState::SchemeStart, "Web+Demo:", "web+demo"},
        // From a non-special scheme to a special one: returns early, unchanged.
        {"", UrlParseState::SchemeStart, "https:", ""},
        {"http", UrlParseState::SchemeStart, "HTTPS:", "https"},
        {"", UrlParseState::SchemeStart, "1http:", std::nullopt},
        {"", UrlParseState::SchemeStart, "ht tp:", std::nullopt},
        {"https", UrlParseState::Hostname, "Example.COM", "example.com"},
        {"https", UrlParseState::Hostname, "0x7f.1", "127.0.0.1"},
        {"https", UrlParseState::Hostname, "bad host", std::nullopt},
        {"https", UrlParseState::Hostname, "bad:host", std::nullopt},
        {"https", UrlParseState::Hostname, "bad%20host", std::nullopt},
        {"", UrlParseState::Hostname, "Ex%41mple.COM", "Ex%41mple.COM"},  // non-special: an opaque host
        {"", UrlParseState::Hostname, "bad<host", std::nullopt},
        {"", UrlParseState::Hostname, "[::1]", "[::1]"},
        {"", UrlParseState::Hostname, "[::1", std::nullopt},
        {"", UrlParseState::Port, "8080", "8080"},
        {"", UrlParseState::Port, "080", "80"},
        {"", UrlParseState::Port, "8080abc", "8080"},  // digits up to the first other code point
        {"", UrlParseState::Port, "8\t0", "80"},
        {"https", UrlParseState::Port, "443", "<null>"},
        {"", UrlParseState::Port, "abc", std::nullopt},
        {"", UrlParseState::Port, "65536", std::nullopt},
        {"", UrlParseState::PathStart, "/a/./b/../c", "/a/c"},
        {"", UrlParseState::PathStart, "a b?c#d", "/a%20b%3Fc%23d"},
        {"https", UrlParseState::PathStart, "a\\b/%2e%2E/c", "/a/c"},
        {"", UrlParseState::OpaquePath, "a b\x01", "a b%01"},
        {"", UrlParseState::Query, "a b'\"#", "a%20b'%22%23"},
        {"https", UrlParseState::Query, "a b'", "a%20b%27"},
        {"", UrlParseState::Fragment, "a b`#", "a%20b%60#"},
    };
    for (const auto& c : cases) {
        Url dummy;
        dummy.scheme = c.scheme;
        if (c.state == UrlParseState::OpaquePath) dummy.path = std::string();
        if (c.state == UrlParseState::Query) dummy.query = "";
        if (c.state == UrlParseState::Fragment) dummy.fragment = "";
        auto status = basic_url_parse(c.input, dummy, c.state);
        EXPECT_EQ(status.ok(), c.component.has_value()) << c.input << (status ? "" : ": " + status.error().message);
        if (status && c.component) {
            EXPECT_EQ(component_of(dummy, c.state), *c.component) << c.input;
        }
    }
}

TEST(Url, StateOverridesOnARealUrl) {
    // A port equal to the scheme's default is dropped.
    Url url = parsed("https://app.example:8443/");
    ASSERT_TRUE(basic_url_parse("443", url, UrlParseState::Port).ok());
    EXPECT_EQ(url.serialize(), "https://app.example/");

    // A scheme change keeps the URL when it would cross between special and
    // non-special schemes (success, nothing changes), and drops a port that
    // the new scheme has as its default.
    url = parsed("https://app.example:80/");
    ASSERT_TRUE(basic_url_parse("foo:", url, UrlParseState::SchemeStart).ok());
    EXPECT_EQ(url.serialize(), "https://app.example:80/");
    ASSERT_TRUE(basic_url_parse("http:", url, UrlParseState::SchemeStart).ok());
    EXPECT_EQ(url.serialize(), "http://app.example/");

    // An empty host is kept out of a URL with credentials.
    url = parsed("foo://user@h/");
    ASSERT_TRUE(basic_url_parse("", url, UrlParseState::Host).ok());
    EXPECT_EQ(url.serialize(), "foo://user@h/");

    // A special URL's empty host is a failure; the host state stops at the path.
    url = parsed("https://app.example/p");
    EXPECT_FALSE(basic_url_parse("", url, UrlParseState::Hostname).ok());
    ASSERT_TRUE(basic_url_parse("other.example/ignored", url, UrlParseState::Hostname).ok());
    EXPECT_EQ(url.serialize(), "https://other.example/p");
}

// --- Percent-encoding ------------------------------------------------------------------

TEST(Url, PercentEncodesBySet) {
    using platform::PercentEncodeSet;
    using platform::utf8_percent_encode;
    EXPECT_EQ(utf8_percent_encode("a b/c?d#é", PercentEncodeSet::Path), "a%20b/c%3Fd%23%C3%A9");
    EXPECT_EQ(utf8_percent_encode("a b/c?d", PercentEncodeSet::Component), "a%20b%2Fc%3Fd");
    EXPECT_EQ(utf8_percent_encode("a b+c~", PercentEncodeSet::FormUrlencoded, true), "a+b%2Bc%7E");
    EXPECT_EQ(utf8_percent_encode("'\"", PercentEncodeSet::SpecialQuery), "%27%22");
    EXPECT_EQ(utf8_percent_encode("'\"", PercentEncodeSet::Query), "'%22");
    EXPECT_EQ(utf8_percent_encode("\x7F\xFF", PercentEncodeSet::C0Control), "%7F%EF%BF%BD");
}

TEST(Url, DefaultPortsAndSpecialSchemes) {
    EXPECT_EQ(platform::default_port("http"), 80);
    EXPECT_EQ(platform::default_port("https"), 443);
    EXPECT_EQ(platform::default_port("ws"), 80);
    EXPECT_EQ(platform::default_port("wss"), 443);
    EXPECT_EQ(platform::default_port("ftp"), 21);
    EXPECT_EQ(platform::default_port("file"), std::nullopt);
    EXPECT_EQ(platform::default_port("HTTP"), std::nullopt);
    EXPECT_TRUE(platform::is_special_scheme("file"));
    EXPECT_FALSE(platform::is_special_scheme("quellmarch"));
}

}  // namespace
