#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url_pattern_internal.hpp"
#include "platform/permissions.hpp"
#include "platform/url.hpp"
#include "platform/url_pattern.hpp"

namespace {

using platform::parse_origin_pattern;
using platform::parse_url;
using platform::UrlPattern;
using platform::UrlPatternInit;

// --- Remote origin patterns -------------------------------------------------------

struct OriginCase {
    std::string pattern;
    std::string url;
    bool admitted;
};

TEST(OriginPattern, AdmitsEveryPageOfTheNamedOriginOnly) {
    const std::vector<OriginCase> cases = {
        // The default web application origin: any path, query and fragment.
        {"https://app.quellmarch.io", "https://app.quellmarch.io", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io/", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io/inbox/42", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io/inbox?tab=all", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io/#/settings", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io/a/b?c=d#e", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io:443/", true},  // the default port
        {"https://app.quellmarch.io", "https://APP.Quellmarch.IO/x", true},     // hosts are lower-cased
        {"https://app.quellmarch.io", "http://app.quellmarch.io/", false},
        {"https://app.quellmarch.io", "wss://app.quellmarch.io/", false},
        {"https://app.quellmarch.io", "https://app.quellmarch.io:8443/", false},
        {"https://app.quellmarch.io", "https://quellmarch.io/", false},
        {"https://app.quellmarch.io", "https://app.quellmarch.io.evil.example/", false},
        {"https://app.quellmarch.io", "https://evil.example/app.quellmarch.io", false},
        // A bare "/" path is widened the same way.
        {"https://app.quellmarch.io/", "https://app.quellmarch.io/deep/page?q#f", true},
        {"https://app.quellmarch.io/", "http://app.quellmarch.io/", false},
        // The development server: scheme, host and port all count.
        {"http://localhost:3000", "http://localhost:3000/", true},
        {"http://localhost:3000", "http://localhost:3000/app/view?x=1#y", true},
        {"http://localhost:3000", "http://localhost:3001/", false},
        {"http://localhost:3000", "http://localhost/", false},
        {"http://localhost:3000", "https://localhost:3000/", false},
        {"http://localhost:3000", "http://127.0.0.1:3000/", false},
        {"http://localhost:3000", "http://[::1]:3000/", false},
        // A named path is kept; its query and fragment are still widened.
        {"https://app.quellmarch.io/app/*", "https://app.quellmarch.io/app/x?q#f", true},
        {"https://app.quellmarch.io/app/*", "https://app.quellmarch.io/other", false},
        // An explicit query or fragment is kept.
        {"https://app.quellmarch.io/*\\?mode=embed", "https://app.quellmarch.io/x?mode=embed", true},
        {"https://app.quellmarch.io/*\\?mode=embed", "https://app.quellmarch.io/x?mode=full", false},
    };
    for (const auto& c : cases) {
        auto origin = parse_origin_pattern(c.pattern);
        ASSERT_TRUE(origin.ok()) << c.pattern << ": " << origin.error().message;
        auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(origin->pattern.test(*url), c.admitted) << c.pattern << " against " << c.url;
        EXPECT_EQ(origin->pattern.test(c.url), c.admitted) << c.pattern << " against the text " << c.url;
    }
}

TEST(OriginPattern, KeepsTheTextAndWidensOnlyUnnamedComponents) {
    auto origin = parse_origin_pattern("http://localhost:3000");
    ASSERT_TRUE(origin.ok());
    EXPECT_EQ(origin->text, "http://localhost:3000");
    EXPECT_EQ(origin->pattern.protocol(), "http");
    EXPECT_EQ(origin->pattern.hostname(), "localhost");
    EXPECT_EQ(origin->pattern.port(), "3000");
    EXPECT_EQ(origin->pattern.pathname(), "*");
    EXPECT_EQ(origin->pattern.search(), "*");
    EXPECT_EQ(origin->pattern.hash(), "*");

    // Without the widening the constructor string would pin the path to "/"
    // once a query is written.
    auto with_query = parse_origin_pattern("https://app.quellmarch.io?x#y");
    ASSERT_TRUE(with_query.ok());
    EXPECT_EQ(with_query->pattern.pathname(), "*");
    EXPECT_EQ(with_query->pattern.search(), "x");
    EXPECT_EQ(with_query->pattern.hash(), "y");
    auto empty_query = parse_origin_pattern("https://app.quellmarch.io/?#");
    ASSERT_TRUE(empty_query.ok());
    EXPECT_EQ(empty_query->pattern.search(), "*");
    EXPECT_EQ(empty_query->pattern.hash(), "*");
}

TEST(OriginPattern, RejectsRelativeAndMalformedTexts) {
    for (std::string text : {"app.quellmarch.io", "/inbox", "", "https://app.quellmarch.io/(",
                             "https://app.quellmarch.io:99999", "https://app quellmarch.io"}) {
        auto origin = parse_origin_pattern(text);
        EXPECT_FALSE(origin.ok()) << text;
        if (!origin.ok()) {
            EXPECT_FALSE(origin.error().message.empty());
        }
    }
}

// --- URL patterns -----------------------------------------------------------------

TEST(UrlPattern, RecordAndTextMatchingAgree) {
    const std::vector<std::string> patterns = {
        "https://app.quellmarch.io",
        "https://*.example.com/:section/*",
        "https://example.com/books/:id(\\d+)",
        "http{s}?://example.com/*",
        "https://example.com/a/:b?/c",
        "https://example.com/*?q=:query",
        "https://example.com/*#:frag",
        "https://user:*@example.com/*",
        "http://[\\:\\:1]:8080/*",
        "data\\:*",
    };
    const std::vector<std::string> urls = {
        "https://app.quellmarch.io/",
        "https://www.example.com/news/today",
        "https://example.com/books/123",
        "https://example.com/books/abc",
        "http://example.com/x",
        "https://example.com/a/c",
        "https://example.com/a/b/c",
        "https://example.com/x?q=cats",
        "https://example.com/x#top",
        "https://user:secret@example.com/",
        "http://[::1]:8080/admin",
        "data:text/plain,hello",
        "file:///tmp/x",
    };
    for (const auto& text : patterns) {
        auto pattern = UrlPattern::create(text);
        ASSERT_TRUE(pattern.ok()) << text << ": " << pattern.error().message;
        for (const auto& url_text : urls) {
            auto url = parse_url(url_text);
            ASSERT_TRUE(url.ok()) << url_text;
            bool from_text = pattern->test(url_text);
            EXPECT_EQ(pattern->test(*url), from_text) << text << " against " << url_text;
            EXPECT_EQ(pattern->exec(*url).has_value(), from_text) << text << " against " << url_text;
        }
    }
}

TEST(UrlPattern, ExecReportsNamedUnnamedAndUnmatchedGroups) {
    auto pattern = UrlPattern::create("https://:sub.example.com/books/:id(\\d+)/:rest*");
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    auto result = pattern->exec("https://shop.example.com/books/42");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->hostname.input, "shop.example.com");
    EXPECT_EQ(result->hostname.groups.at("sub"), "shop");
    EXPECT_EQ(result->pathname.input, "/books/42");
    EXPECT_EQ(result->pathname.groups.at("id"), "42");
    ASSERT_TRUE(result->pathname.groups.contains("rest"));
    EXPECT_EQ(result->pathname.groups.at("rest"), std::nullopt);  // the optional repeat took nothing
    EXPECT_FALSE(pattern->test("https://shop.example.com/books/forty-two"));

    auto repeated = pattern->exec("https://shop.example.com/books/42/a/b");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->pathname.groups.at("rest"), "a/b");

    auto wildcard = UrlPattern::create(UrlPatternInit{.pathname = "/files/*"});
    ASSERT_TRUE(wildcard.ok());
    auto files = wildcard->exec(UrlPatternInit{.pathname = "/files/x/y.txt"});
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->pathname.groups.at("0"), "x/y.txt");
    EXPECT_EQ(files->protocol.groups.at("0"), "");  // the default "*" of an unnamed component
}

TEST(UrlPattern, RegexpGroupsWithInnerCapturesKeepTheirNames) {
    // Each name takes its own part's capture, whatever captures a regexp holds.
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/:a(x(?<inner>y)?)/:b(z)"});
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    auto result = pattern->exec(UrlPatternInit{.pathname = "/xy/z"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->pathname.groups.at("a"), "xy");
    EXPECT_EQ(result->pathname.groups.at("b"), "z");
    EXPECT_EQ(result->pathname.groups.size(), 2u);
    EXPECT_TRUE(pattern->has_regexp_groups());
    auto plain = UrlPattern::create(UrlPatternInit{.pathname = "/:a/*"});
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->has_regexp_groups());
}

struct NormalisedCase {
    UrlPatternInit init;
    std::string pathname;
};

TEST(UrlPattern, GettersGiveTheNormalisedPatternString) {
    const std::vector<NormalisedCase> cases = {
        {{.pathname = "/foo/bar"}, "/foo/bar"},
        {{.pathname = "/:id([^\\/]+?)"}, "/:id"},                 // the segment wildcard written out
        {{.pathname = "/(.*)"}, "/*"},                           // the full wildcard written out
        {{.pathname = "/{foo}"}, "/foo"},                        // a group without modifier is text
        {{.pathname = "/{foo}?"}, "/{foo}?"},
        {{.pathname = "/:a{bc}"}, "{/:a}bc"},                    // a name must not swallow the text after it
        {{.pathname = "/caf\xC3\xA9"}, "/caf%C3%A9"},            // canonicalised by the URL parser
        {{.pathname = "/a b"}, "/a%20b"},
        {{.pathname = "/foo/../bar"}, "/bar"},
    };
    for (const auto& c : cases) {
        auto pattern = UrlPattern::create(c.init);
        ASSERT_TRUE(pattern.ok()) << *c.init.pathname << ": " << pattern.error().message;
        EXPECT_EQ(pattern->pathname(), c.pathname) << *c.init.pathname;
        EXPECT_EQ(pattern->protocol(), "*");
    }
    auto pattern = UrlPattern::create("https://EXAMPLE.COM:443/path");
    ASSERT_TRUE(pattern.ok());
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "example.com");
    EXPECT_EQ(pattern->port(), "");  // the scheme's default port
    EXPECT_EQ(pattern->username(), "*");
}

TEST(UrlPattern, RelativePatternsResolveAgainstABaseUrl) {
    auto pattern = UrlPattern::create("../admin/*", "https://discussion.example/forum/?page=2");
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "https");
    EXPECT_EQ(pattern->hostname(), "discussion.example");
    EXPECT_EQ(pattern->pathname(), "/admin/*");
    EXPECT_TRUE(pattern->test("https://discussion.example/admin/"));
    EXPECT_TRUE(pattern->test("https://edd:librarian@discussion.example/admin/update?id=1"));
    EXPECT_FALSE(pattern->test("https://discussion.example/forum/admin/"));
    EXPECT_FALSE(pattern->test("http://discussion.example:8080/admin/update?id=1"));
    EXPECT_TRUE(pattern->test("update?id=1", "https://discussion.example/admin/"));
    EXPECT_FALSE(UrlPattern::create("../admin/*").ok());  // relative without a base
    EXPECT_FALSE(pattern->test("/admin/x"));               // a relative URL without a base matches nothing
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
    auto pattern = UrlPattern::create("https://example.com/Foo/:bar/x?Q=1#Top", std::nullopt, {.ignore_case = true});
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(pattern->search(), "Q=1");
    EXPECT_TRUE(pattern->test("https://example.com/fOO/y/X?q=1#tOP"));
    auto sensitive = UrlPattern::create("https://example.com/Foo/:bar/x?Q=1#Top");
    ASSERT_TRUE(sensitive.ok());
    EXPECT_FALSE(sensitive->test("https://example.com/fOO/y/X?q=1#tOP"));
    EXPECT_TRUE(sensitive->test("https://example.com/Foo/y/x?Q=1#Top"));
}

TEST(UrlPattern, RegularExpressionsFollowEcmaScriptSyntax) {
    struct RegexpCase {
        std::string pathname;
        bool valid;
    };
    const std::vector<RegexpCase> cases = {
        {"/(\\d+)", true},
        {"/:a([a-z]{2,4})", true},
        {"/(foo|bar)", true},
        {"/((?<year>\\d{4}))", true},
        {"/(\\p{Script=Greek}+)", true},
        {"/([[a-z]--[aeiou]])", true},  // set subtraction (the "v" flag)
        {"/(\\u{1F6B2})", true},
        {"/(\\H)", false},             // PCRE2's horizontal space, not ECMAScript
        {"/((?R))", false},            // PCRE2 recursion
        {"/(a++)", false},             // possessive quantifiers
        {"/(a{2,1})", false},
        {"/(\\m)", false},
        {"/([a-z)", false},
        {"/(a{)", false},              // a lone brace in Unicode mode
        {"/(\\k<nope>)", false},
        {"/(\\Qa)", false},
        {"/([[:alpha:]]+)", true},     // a nested class of ":alph", not a POSIX class
    };
    for (const auto& c : cases) {
        auto pattern = UrlPattern::create(UrlPatternInit{.pathname = c.pathname});
        EXPECT_EQ(pattern.ok(), c.valid) << c.pathname << (pattern.ok() ? "" : ": " + pattern.error().message);
    }
    auto digits = UrlPattern::create(UrlPatternInit{.pathname = "/(\\d+)"});
    ASSERT_TRUE(digits.ok());
    EXPECT_TRUE(digits->test(UrlPatternInit{.pathname = "/2024"}));
    EXPECT_FALSE(digits->test(UrlPatternInit{.pathname = "/20x4"}));
    auto consonants = UrlPattern::create(UrlPatternInit{.pathname = "/([[a-z]--[aeiou]]+)"});
    ASSERT_TRUE(consonants.ok());
    EXPECT_TRUE(consonants->test(UrlPatternInit{.pathname = "/xyz"}));
    EXPECT_FALSE(consonants->test(UrlPatternInit{.pathname = "/xaz"}));
    auto not_posix = UrlPattern::create(UrlPatternInit{.pathname = "/([[:alpha:]]+)"});
    ASSERT_TRUE(not_posix.ok());
    EXPECT_TRUE(not_posix->test(UrlPatternInit{.pathname = "/ala:"}));
    EXPECT_FALSE(not_posix->test(UrlPatternInit{.pathname = "/b"}));
    auto back_reference = UrlPattern::create(UrlPatternInit{.pathname = "/:a(x+)-(\\1)"});
    ASSERT_TRUE(back_reference.ok()) << back_reference.error().message;
    EXPECT_TRUE(back_reference->test(UrlPatternInit{.pathname = "/xx-xx"}));
    EXPECT_FALSE(back_reference->test(UrlPatternInit{.pathname = "/xx-x"}));
}

TEST(UrlPattern, AnOptionalEmptyMatchLeavesItsGroupUnset) {
    // ECMAScript refuses an optional iteration that matches nothing, so "(.*)?"
    // after a greedy "*" reports no value rather than an empty one.
    auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "*{}**?"});
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    auto result = pattern->exec(UrlPatternInit{.pathname = "foobar"});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->pathname.groups.at("0"), "foobar");
    EXPECT_EQ(result->pathname.groups.at("1"), std::nullopt);
}

TEST(UrlPattern, PatternErrorsAreReported) {
    for (const UrlPatternInit& init : {UrlPatternInit{.pathname = "/:id/:id"}, UrlPatternInit{.pathname = "/(foo"},
                                       UrlPatternInit{.pathname = "/foo?bar"}, UrlPatternInit{.hostname = "bad host"},
                                       UrlPatternInit{.port = "port"}, UrlPatternInit{.protocol = "caf\xC3\xA9"},
                                       UrlPatternInit{.pathname = "/x", .base_url = "not a url"}}) {
        auto pattern = UrlPattern::create(init);
        EXPECT_FALSE(pattern.ok());
        if (!pattern.ok()) {
            EXPECT_FALSE(pattern.error().message.empty());
        }
    }
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Groups, lookarounds and classes nest 64 levels deep at most; deeper nesting is an
// error, never a translation that recurses until the stack runs out.
TEST(UrlPatternRegexp, NestingBeyondSixtyFourLevelsIsRefused) {
    struct Shape {
        std::string_view name, open, middle, close;
    };
    const std::vector<Shape> shapes = {
        {"capturing groups", "(", "a", ")"},
        {"groups", "(?:", "a", ")"},
        {"named groups", "(?<n>", "a", ")"},  // the name is given once only, at the innermost level
        {"optional groups", "(?:", "a", ")?"},
        {"optional empty groups", "(?:", "", ")?"},  // each level guarded against an empty iteration
        {"lookaheads", "(?=", "a", ")"},
        {"negative lookbehinds", "(?<!", "a", ")"},
        {"classes", "[", "a", "]"},
        {"negated classes", "[^", "a", "]"},
        {"classes in a subtraction", "[a--", "b", "]"},
    };
    for (const Shape& shape : shapes) {
        for (std::size_t depth : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{15000}}) {
            std::string pattern;
            if (shape.name == "named groups") {
                pattern = repeat("(?:", depth - 1) + "(?<n>a)" + repeat(")", depth - 1);
            } else {
                pattern = repeat(shape.open, depth) + std::string(shape.middle) + repeat(shape.close, depth);
            }
            auto translated = platform::url_pattern_detail::translate_ecmascript_regexp(pattern);
            std::string what = std::string(shape.name) + " " + std::to_string(depth);
            if (depth <= 64) {
                EXPECT_TRUE(translated.ok()) << what << ": " << translated.error().message;
            } else {
                ASSERT_FALSE(translated.ok()) << what;
                EXPECT_EQ(translated.error().message,
                          "invalid regular expression: groups and classes nested more than 64 levels deep")
                    << what;
            }
        }
    }
    // The depth counts what is open at one place, not how many there are.
    EXPECT_TRUE(platform::url_pattern_detail::translate_ecmascript_regexp(repeat("(?:a)[b]", 20000)).ok());
    EXPECT_TRUE(platform::url_pattern_detail::translate_ecmascript_regexp(repeat("(?:", 64) + "a" + repeat(")", 64) +
                                                                          repeat("[", 64) + "a" + repeat("]", 64))
                    .ok());
}

TEST(UrlPattern, DeeplyNestedRegularExpressionsAreErrorsNotCrashes) {
    const std::vector<std::string> pathnames = {
        "/(" + repeat("[", 15000) + "a" + repeat("]", 15000) + ")",
        "/(" + repeat("(?:", 30000) + "a" + repeat(")", 30000) + ")",
        "/(" + repeat("(?=", 30000) + "a" + repeat(")", 30000) + ")",
        "/(" + repeat("[^", 15000) + "a" + repeat("]", 15000) + ")",
        "/(" + repeat("[a&&", 15000) + "a" + repeat("]", 15000) + ")",
    };
    for (const auto& pathname : pathnames) {
        auto pattern = UrlPattern::create(UrlPatternInit{.pathname = pathname});
        ASSERT_FALSE(pattern.ok()) << pathname.substr(0, 10);
        EXPECT_TRUE(pattern.error().message.ends_with(
            ": invalid regular expression: groups and classes nested more than 64 levels deep"))
            << pathname.substr(0, 10);
        auto from_text = UrlPattern::create("https://example.com" + pathname);
        EXPECT_FALSE(from_text.ok()) << pathname.substr(0, 10);
    }
    // Nesting just inside the limit compiles with PCRE2, whatever the translation
    // writes for each level.
    for (const auto& [open, middle, close] : std::vector<std::array<std::string_view, 3>>{
             {"(?:", "a", ")"}, {"(?:", "", ")?"}, {"(?:", "", ")*"}, {"(?=", "a", ")"}, {"(?<!", "a", ")"},
             {"[", "a", "]"}, {"[^", "a", "]"}, {"[a--", "b", "]"}, {"[a&&", "a", "]"}, {"[\\q{ab|c}", "d", "]"}}) {
        std::string body = repeat(open, 60) + std::string(middle) + repeat(close, 60);
        auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/(" + body + ")"});
        EXPECT_TRUE(pattern.ok()) << open << (pattern.ok() ? "" : ": " + pattern.error().message);
    }
    // Nesting well inside the limit compiles and matches as written.
    auto nested = UrlPattern::create(UrlPatternInit{.pathname = "/(" + repeat("(?:", 40) + "[[a-c]--[b]]" +
                                                                repeat(")", 40) + "+)"});
    ASSERT_TRUE(nested.ok()) << nested.error().message;
    EXPECT_TRUE(nested->test(UrlPatternInit{.pathname = "/acca"}));
    EXPECT_FALSE(nested->test(UrlPatternInit{.pathname = "/abc"}));
}

TEST(UrlPattern, CopiesShareOneCompiledFormAcrossThreads) {
    auto made = UrlPattern::create("https://:tenant.example.com/:section/:id(\\d+)");
    ASSERT_TRUE(made.ok());
    const UrlPattern pattern = *made;  // a copy, matched from every thread at once
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string id = std::to_string(t * 1000 + i);
                std::string tenant = "tenant" + std::to_string(t);
                auto result = pattern.exec("https://" + tenant + ".example.com/orders/" + id);
                if (!result || result->pathname.groups.at("id") != id || result->hostname.groups.at("tenant") != tenant)
                    ++wrong;
                if (pattern.test("https://" + tenant + ".example.com/orders/x" + id)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
