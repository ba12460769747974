#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace {

struct Utf8Case {
    std::string bytes;
    bool valid;
    std::string lossy;
};

TEST(Text, ValidatesAndReplacesIllFormedSequences) {
    const std::vector<Utf8Case> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a\xEF\xBF\xBDz"},
        // A surrogate encoded in UTF-8 is three ill-formed bytes.
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A truncated sequence is one replacement.
        {"x\xE2\x82", false, "x\xEF\xBF\xBD"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_valid_utf8(c.bytes), c.valid) << c.lossy;
        EXPECT_EQ(platform::lossy_utf8(c.bytes), c.lossy);
        // Decoding to code points replaces exactly what the lossy conversion does.
        EXPECT_EQ(platform::encode_utf8(platform::decode_utf8(c.bytes)), c.lossy);
    }
}

TEST(Text, TakeCharsCountsScalarValues) {
    EXPECT_EQ(platform::take_chars("abc", 2), "ab");
    EXPECT_EQ(platform::take_chars("abc", 5), "abc");
    EXPECT_EQ(platform::take_chars("\xF0\x9F\x98\x80\xF0\x9F\x98\x81", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::take_chars("e\xCC\x81x", 1), "e");  // splits a combining sequence
    EXPECT_EQ(platform::take_chars("", 3), "");
}

}  // namespace
