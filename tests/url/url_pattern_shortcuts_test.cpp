// URL pattern compilation takes short cuts for common texts: plain ASCII
// patterns tokenized without decoding, text without pattern syntax taken as one
// fixed part, and protocol, hostname and port canonicalised without the URL
// parser. Each short cut must give what the general road gives, for the texts it
// takes and for those next to them that it must leave alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url_pattern_internal.hpp"

namespace {

namespace detail = platform::url_pattern_detail;

// Both roads must agree on success. If they both succeed the texts must be equal; if they both
// fail the messages must be equal. The ASSERT ends this helper early when only one of them
// succeeds.
void expect_same(const platform::Result<std::string>& shortcut, const platform::Result<std::string>& general,
                 std::string_view what) {
    ASSERT_EQ(shortcut.ok(), general.ok()) << what;
    if (shortcut.ok()) {
        EXPECT_EQ(*shortcut, *general) << what;
    } else {
        EXPECT_EQ(shortcut.error().message, general.error().message) << what;
    }
}

TEST(UrlPatternShortcuts, ProtocolCanonicalisationMatchesTheUrlParser) {
    // Mixed-case names check lower-casing, and "web+app" and "a.b-c+d" use the other characters
    // allowed in a scheme. The second group is text the short cut must hand to the URL parser
    // unchanged.
    const std::vector<std::string> protocols = {
        "https", "http", "HTTPS", "Http", "ftp", "file", "FILE", "ws", "wss", "WsS", "web+app", "a.b-c+d", "x1",
        "git+ssh", "javascript", "data", "blob", "about", "quellmarch", "a", "Z",
        // Not scheme text: the parser decides (and refuses most of them).
        "1abc", "+a", "-", ".", "ht tp", "http:", "ht%74p", "a_b", "h\ttp", " http", "http ", "é", "httpé", "a/b",
        "a?b", "a#b"};
    for (const std::string& protocol : protocols) {
        expect_same(detail::canonicalize_protocol(protocol), detail::canonicalize_protocol_by_url_parser(protocol),
                    protocol);
    }
}

TEST(UrlPatternShortcuts, HostnameCanonicalisationMatchesTheUrlParser) {
    // The lists probe where the short cut must stop: a final label that may be a number turns into
    // IPv4 parsing, "xn--" labels need IDNA checks, and percent signs, forbidden characters and
    // non-ASCII text need mapping.
    const std::vector<std::string> hostnames = {
        "app.quellmarch.io", "APP.Quellmarch.IO", "localhost", "LocalHost", "example.com.", "a", "a-b", "-a", "a-",
        "a--b", "foo.bar0", "foo.-bar", "foo.bar-", "a.b.c.d.e.f",
        // Last labels that are, or may be, numbers: IPv4 addresses or errors.
        "1.2.3.4", "127.0.0.1", "0x7f.1", "0x7F.0.0.1", "foo.0x", "foo.0X1", "foo.09", "foo.0", "foo.123", "foo.1.",
        "123", "1", "0", "09", "4294967295", "4294967296", "1.2.3.4.5", "foo.9bar", "1.2.3.4.",
        // Empty labels.
        ".", "..", "foo..", "a..b", ".foo", "foo.bar.",
        // Punycode labels, which IDNA decodes and checks.
        "xn--nxasmq6b", "XN--NXASMQ6B.com", "xn--a", "xn--", "foo.xn--a", "xn--ls8h.example",
        // Percent-encoding, forbidden and mapped code points, ports and paths.
        "%41.com", "ex%2Eample", "exa%20mple", "exa mple", "a:b", "a/b", "a?b", "a#b", "a\\b", "a@b", "a<b", "a^b",
        "a|b", "a%b", "a_b", "a*b", "a~b", "a$b", "a\tb", "a\nb", "[::1]", "[::1", "bücher.de", "ÉXAMPLE.com",
        "ＡＢＣ.com", "a\xff.com", "\xc3\x28.com"};
    for (const std::string& hostname : hostnames) {
        expect_same(detail::canonicalize_hostname(hostname), detail::canonicalize_hostname_by_url_parser(hostname),
                    hostname);
    }
}

TEST(UrlPatternShortcuts, PortCanonicalisationMatchesTheUrlParser) {
    // The ports include leading zeros, values just above 65535, signs, whitespace, and non-ASCII
    // digits that are not ASCII digits.
    const std::vector<std::string> ports = {"3000", "80",    "0080",  "443",    "21",     "0",      "00000",
                                            "1",    "65535", "65536", "99999",  "100000", "999999", "000000000080",
                                            "8a",   "a",     " 80",   "80 ",    "8\t0",   "-1",     "+80",
                                            "8/0",  "80/",   "٨٠"};
    // nullopt and the empty string are both included, so that "no protocol" and "an empty
    // protocol" are each compared between the two roads.
    const std::vector<std::optional<std::string>> protocols = {std::nullopt, "", "http", "https", "ws", "wss",
                                                               "ftp", "file", "quellmarch"};
    for (const std::string& port : ports) {
        for (const auto& protocol : protocols) {
            std::optional<std::string_view> scheme;
            // The view points into the element of protocols, which lives for the whole loop, so it
            // stays valid for both calls.
            if (protocol) scheme = *protocol;
            expect_same(detail::canonicalize_port_for(port, scheme), detail::canonicalize_port_by_url_parser(port, scheme),
                        port + " with " + protocol.value_or("no protocol"));
        }
    }
}

// Plain text must be exactly what the tokenizer reads as character tokens alone.
TEST(UrlPatternShortcuts, PlainPatternTextIsCharacterTokensOnly) {
    // Characters such as ")", "[", "#", "@" and "%" count as plain here, because the tokenizer
    // only gives them meaning inside other syntax.
    const std::vector<std::string> plain = {"", "https", "app.quellmarch.io", "/inbox/42", "a)b", "[a]", "x#y",
                                            "a@b", "%2F", "$_", "a-b.c~d!e", "é/ü", "\xe2\x80\xa8", " "};
    for (const std::string& text : plain) {
        EXPECT_TRUE(detail::is_plain_pattern_text(text)) << text;
        auto tokens = detail::tokenize(platform::decode_utf8(text), detail::TokenizePolicy::Strict);
        ASSERT_TRUE(tokens.ok()) << text;
        std::string joined;
        // Every token except the last must be a Char, and together their values must rebuild the
        // text exactly. The last token must be End.
        for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
            EXPECT_EQ((*tokens)[i].type, detail::TokenType::Char) << text;
            joined += (*tokens)[i].value;
        }
        EXPECT_EQ(tokens->back().type, detail::TokenType::End) << text;
        EXPECT_EQ(joined, text);
    }
    // Each character of pattern syntax, anywhere, and ill-formed UTF-8 (read as
    // U+FFFD) take the general road.
    for (std::string text : {"*", "a+", "?", "a\\b", "{a}", "}", ":id", "(a)", "a\xff", "\xc3"}) {
        // A lone "}", a ":" name or an invalid byte such as "\xff" or a cut-off "\xc3" is enough
        // to make a text not plain.
        EXPECT_FALSE(detail::is_plain_pattern_text(text)) << text;
    }
}

// Compares the two part lists field by field. On a failure only the error messages are compared.
void expect_same_parts(const platform::Result<std::vector<detail::Part>>& shortcut,
                       const platform::Result<std::vector<detail::Part>>& general, std::string_view what) {
    ASSERT_EQ(shortcut.ok(), general.ok()) << what;
    if (!shortcut.ok()) {
        EXPECT_EQ(shortcut.error().message, general.error().message) << what;
        return;
    }
    ASSERT_EQ(shortcut->size(), general->size()) << what;
    for (std::size_t i = 0; i < shortcut->size(); ++i) {
        const detail::Part& a = (*shortcut)[i];
        const detail::Part& b = (*general)[i];
        EXPECT_EQ(a.type, b.type) << what;
        EXPECT_EQ(a.value, b.value) << what;
        EXPECT_EQ(a.modifier, b.modifier) << what;
        EXPECT_EQ(a.name, b.name) << what;
        EXPECT_EQ(a.prefix, b.prefix) << what;
        EXPECT_EQ(a.suffix, b.suffix) << what;
    }
}

// Pairs a component's encoding callback with the pattern options that component is compiled with,
// and a name for failure messages.
struct Callback {
    const char* name;
    detail::EncodingCallback encode;
    detail::PatternOptions options;
};

// Built once and kept as a function-local static. The hostname and IPv6 hostname entries use the
// hostname options, and the pathname entry uses the pathname options; the rest use the defaults.
const std::vector<Callback>& callbacks() {
    static const std::vector<Callback> all = {
        {"protocol", detail::canonicalize_protocol, detail::kDefaultOptions},
        {"username", detail::canonicalize_username, detail::kDefaultOptions},
        {"hostname", detail::canonicalize_hostname, detail::kHostnameOptions},
        {"IPv6 hostname", detail::canonicalize_ipv6_hostname, detail::kHostnameOptions},
        {"port", detail::canonicalize_port, detail::kDefaultOptions},
        {"pathname", detail::canonicalize_pathname, detail::kPathnameOptions},
        {"opaque pathname", detail::canonicalize_opaque_pathname, detail::kDefaultOptions},
        {"search", detail::canonicalize_search, detail::kDefaultOptions},
        {"hash", detail::canonicalize_hash, detail::kDefaultOptions},
    };
    return all;
}

// "{text}" is the same text through the general parser.
TEST(UrlPatternShortcuts, PlainPatternTextParsesAsTheParserWouldParseIt) {
    // Each text must itself be plain. The texts include upper case, spaces, non-ASCII letters and
    // a percent escape, so the encoders change some of them.
    const std::vector<std::string> texts = {"", "https", "HTTP", "app.quellmarch.io", "APP.example.COM", "3000",
                                            "/inbox/42", "/a b", "x=1&y=2", "a#b", "a[b]", "exa mple", "bücher.de",
                                            "é", "1.2.3.4", "%7e"};
    for (const Callback& callback : callbacks()) {
        for (const std::string& text : texts) {
            ASSERT_TRUE(detail::is_plain_pattern_text(text)) << text;
            // Wrapping the text in braces sends it through the general parser as one group, and
            // its parts must equal those the short cut produces directly.
            expect_same_parts(detail::parse_pattern_string(text, callback.options, callback.encode),
                              detail::parse_pattern_string("{" + text + "}", callback.options, callback.encode),
                              std::string(callback.name) + " " + text);
        }
    }
}

// "(.*)" is a lone full wildcard through the general parser.
TEST(UrlPatternShortcuts, LoneAsteriskParsesAsTheParserWouldParseIt) {
    for (const Callback& callback : callbacks()) {
        // For every component, a bare "*" must give the same parts as the explicit full wildcard
        // group "(.*)".
        expect_same_parts(detail::parse_pattern_string("*", callback.options, callback.encode),
                          detail::parse_pattern_string("(.*)", callback.options, callback.encode), callback.name);
    }
}

// ASCII patterns are tokenized byte by byte; the result must be the one that
// decoding to code points gives, errors and lenient invalid-char tokens included.
TEST(UrlPatternShortcuts, AsciiTokenizingMatchesCodePointTokenizing) {
    // Every pattern is ASCII, so the byte road applies to all of them. They include unclosed
    // groups, dangling "\" and names that start with a digit, so that errors are compared as well.
    const std::vector<std::string> patterns = {
        "https://app.quellmarch.io", "http://localhost:3000", "https://*.example.com/:id(\\d+)?/*",
        "/books/:id{-:title}?", "(a(?:b)c)", "{a}+", "\\", "a\\", ":", ":1", "(", "(?a)", "(a", "((a)", "(a(b))",
        "()", "(\\", "a:b:c", "\\:\\*", "*?+", "[::1]:8080", "?q=1#frag", "http{s}?://", ""};
    for (const std::string& pattern : patterns) {
        // Under the lenient policy, inputs that the strict policy rejects become invalid-char
        // tokens, and these must match between the two roads too.
        for (auto policy : {detail::TokenizePolicy::Strict, detail::TokenizePolicy::Lenient}) {
            auto bytes = detail::tokenize_ascii(pattern, policy);
            auto code_points = detail::tokenize(platform::decode_utf8(pattern), policy);
            ASSERT_EQ(bytes.ok(), code_points.ok()) << pattern;
            if (!bytes.ok()) {
                EXPECT_EQ(bytes.error().message, code_points.error().message) << pattern;
                continue;
            }
            ASSERT_EQ(bytes->size(), code_points->size()) << pattern;
            for (std::size_t i = 0; i < bytes->size(); ++i) {
                EXPECT_EQ((*bytes)[i].type, (*code_points)[i].type) << pattern << " token " << i;
                // The index of each token must also agree, which for ASCII means a byte offset
                // equals a code point offset.
                EXPECT_EQ((*bytes)[i].index, (*code_points)[i].index) << pattern << " token " << i;
                EXPECT_EQ((*bytes)[i].value, (*code_points)[i].value) << pattern << " token " << i;
            }
        }
    }
}

}  // namespace
