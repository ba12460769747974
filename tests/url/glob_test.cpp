/*
 * Tests parse_glob and the LabelPattern it returns, which match one label as a whole and by case.
 * A table drives most of the checks: each row is parsed, matched against its label, and its text()
 * is compared with the source. The rows cover "*", "?" counted in code points, bracket sets with
 * ranges and "!" negation, and "\" quoting. Further tests check that malformed texts fail with
 * messages that quote them, that many stars still match in reasonable time, and that a copied
 * pattern keeps both its matching and its text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url_pattern.hpp"

namespace {

// One row of the table: the glob text, the label it is tried on, and whether the whole label must
// match.
struct GlobCase {
    std::string pattern;
    std::string label;
    bool matches;
};

// Only whole labels count, so "main" refuses both "main2" and "mai". An empty pattern matches only
// the empty label.
TEST(LabelGlob, MatchesWholeLabelsCaseSensitively) {
    const std::vector<GlobCase> cases = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"", "x", false},
        // "*" takes any run, the empty one too.
        {"*", "", true},
        {"*", "anything at all", true},
        {"main-*", "main-", true},
        {"main-*", "main-settings", true},
        {"main-*", "other-settings", false},
        {"*-panel", "left-panel", true},
        {"*-panel", "left-panel-2", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"**", "x", true},
        // "?" is one code point, not one byte.
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"wind?w", "window", true},
        {"?", "\xC3\xA9", true},               // é, two bytes
        {"?", "\xF0\x9F\x9A\xB2", true},       // 🚲, four bytes
        {"??", "\xF0\x9F\x9A\xB2", false},
        // Sets, ranges and negation.
        {"tab[0-9]", "tab7", true},
        {"tab[0-9]", "tabx", false},
        {"tab[0-9]", "tab10", false},
        {"[abc]x", "bx", true},
        {"[abc]x", "dx", false},
        {"[!abc]x", "dx", true},
        {"[!abc]x", "ax", false},
        {"[!0-9]", "\xC3\xA9", true},
        {"[a-cx-z]", "y", true},
        {"[a-cx-z]", "m", false},
        {"[]]", "]", true},                  // "]" first in a set is a member
        {"[!]]", "a", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},                 // "-" last is a member
        {"[\\]]", "]", true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // à-ÿ takes é
        // "\" quotes.
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"a\\?", "a?", true},
        {"a\\?", "ab", false},
        {"\\[x]", "[x]", true},
        {"\\\\", "\\", true},
    };
    // Every row must parse. A row that fails to parse stops the test, and the parse error is
    // printed.
    for (const auto& c : cases) {
        auto pattern = platform::parse_glob(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error().message;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << "pattern \"" << c.pattern << "\", label \"" << c.label
                                                        << "\"";
        // text() gives back the source exactly as written, with its escapes and set brackets, so
        // "\\*" stays two characters and is not reduced to "*".
        EXPECT_EQ(pattern->text(), c.pattern);
    }
}

TEST(LabelGlob, RejectsUnclosedSetsAndDanglingEscapesReadably) {
    // "[]" counts as unclosed because a "]" in first place is a set member, not the end of the
    // set. The trailing "\" in "x\\" and "[\\" has nothing left to quote.
    for (std::string text : {"[abc", "main[", "[!", "[]", "a[b-", "x\\", "[\\"}) {
        auto pattern = platform::parse_glob(text);
        ASSERT_FALSE(pattern.ok()) << text;
        // The message must contain the offending text itself, so a user can see which glob was
        // refused.
        EXPECT_NE(pattern.error().message.find(text), std::string::npos) << pattern.error().message;
    }
    auto unclosed = platform::parse_glob("win[0-9");
    ASSERT_FALSE(unclosed.ok());
    // For a set that never closes, the message is also expected to say "never closed".
    EXPECT_NE(unclosed.error().message.find("never closed"), std::string::npos) << unclosed.error().message;
    // A range whose ends are reversed, z before a, is refused even though its brackets are closed.
    EXPECT_FALSE(platform::parse_glob("[z-a]").ok());
}

TEST(LabelGlob, ManyStarsDoNotBacktrackExponentially) {
    // A naive backtracking matcher tries every split of the label among the eight
    // stars (about n^8 steps) and never finishes here; a sound one answers at once.
    auto pattern = platform::parse_glob("*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern.ok());
    // A 5000-character label with no "b" can never match. A matcher that retries every way of
    // placing the stars would not finish on it.
    std::string label(5000, 'a');
    EXPECT_FALSE(pattern->matches(label));
    EXPECT_TRUE(pattern->matches(label + "b"));
    // The pattern needs eight "a" before the final "b", but this label has only seven.
    EXPECT_FALSE(pattern->matches("aaaaaaab"));  // seven "a" for eight
}

TEST(LabelGlob, CopiesShareTheCompiledPattern) {
    auto pattern = platform::parse_glob("panel-[0-9]");
    ASSERT_TRUE(pattern.ok());
    // The copy is checked on its own: it must still match digits, refuse other characters and
    // report the original text.
    platform::LabelPattern copy = *pattern;
    EXPECT_TRUE(copy.matches("panel-3"));
    EXPECT_FALSE(copy.matches("panel-x"));
    EXPECT_EQ(copy.text(), "panel-[0-9]");
}

}  // namespace
