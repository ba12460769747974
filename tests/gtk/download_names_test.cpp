// The file name that a download is saved under, from the engine's suggested name.
#include "download_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.hpp"

namespace platform::gtk {
namespace {

// The shortening cases below are chosen around this limit: a name of 244 bytes passes unchanged
// and one of 245 bytes is cut.
constexpr std::size_t kLimit = 244;  // 255 less the engine's temporary suffix

// One table row: the name the engine suggests, and the file name expected from it.
struct NameCase {
    std::string suggested;
    std::string name;
};

// Builds long names by byte count: each piece adds its UTF-8 size, so repeat("é", 150) is 300
// bytes and repeat("🎉", 70) is 280.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(DownloadFileName, KeepsWhatAFileNameCanHoldAndReplacesTheRest) {
    const std::vector<NameCase> cases = {
        {"report.pdf", "report.pdf"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"with space and ünïcödé 🎉.txt", "with space and ünïcödé 🎉.txt"},
        {".hidden", ".hidden"},
        {"...", "..."},
        {"dir/inner.txt", "inner.txt"},
        {"../../escape.txt", "escape.txt"},
        {"a\\b.txt", "a\\b.txt"},
        // Nothing left, or only a place.
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"/", "download"},
        {"///", "download"},
        {"trailing/", "download"},
        {"dir/..", "download"},
        // Control characters, NUL among them, are no part of a name.
        {std::string("nul\0name.txt", 12), "nul_name.txt"},
        {std::string("\0", 1), "_"},
        {"line\nbreak.txt", "line_break.txt"},
        {"\r\n", "__"},
        {"tab\there\x7f.txt", "tab_here_.txt"},
        // What is not UTF-8 becomes U+FFFD.
        {"bad\xff.txt", "bad\xEF\xBF\xBD.txt"},
        {"cut\xC3", "cut\xEF\xBF\xBD"},
    };
    // The suggested name is streamed on failure, so a failing row can be told apart from its
    // neighbours.
    for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested, kLimit), c.name) << c.suggested;
}

// Worked cuts: 241 x plus ".txt" is 245 bytes, so the stem drops to 240 and the total is 244; for
// ".tar.gz" only ".gz" is kept (241 + 3); "." plus 300 h is cut to 244 bytes as a whole; "a" plus
// é gives 1 + 119·2 + 4 = 243, since a 120th é would make 245; two bytes plus 59 🎉 gives 242,
// because a 60th would make 246; "e." plus 200 é keeps 2 + 121·2 = 244.
TEST(DownloadFileName, ShortensLongNamesKeepingTheExtension) {
    const std::vector<NameCase> cases = {
        {repeat("x", 240) + ".txt", repeat("x", 240) + ".txt"},  // 244 bytes: fits
        {repeat("x", 241) + ".txt", repeat("x", 240) + ".txt"},
        {repeat("x", 251) + ".txt", repeat("x", 240) + ".txt"},
        {repeat("x", 252) + ".txt", repeat("x", 240) + ".txt"},
        {repeat("x", 1000) + ".txt", repeat("x", 240) + ".txt"},
        {repeat("x", 300), repeat("x", 244)},
        {repeat("d", 400) + ".tar.gz", repeat("d", 241) + ".gz"},
        {"." + repeat("h", 300), "." + repeat("h", 243)},
        // Cut between characters: two-, three- and four-byte ones.
        {repeat("é", 150) + ".pdf", repeat("é", 120) + ".pdf"},
        {"a" + repeat("é", 150) + ".pdf", "a" + repeat("é", 119) + ".pdf"},
        {repeat("€", 100) + ".txt", repeat("€", 80) + ".txt"},
        {"ab" + repeat("🎉", 70) + ".txt", "ab" + repeat("🎉", 59) + ".txt"},
        // An extension that leaves no room for the rest is cut like the rest.
        {"e." + repeat("f", 300), "e." + repeat("f", 242)},
        {"e." + repeat("é", 200), "e." + repeat("é", 121)},
    };
    // Besides the exact name, each result must stay within the limit and remain valid UTF-8, so a
    // cut never splits a character.
    for (const auto& c : cases) {
        std::string name = download_file_name(c.suggested, kLimit);
        EXPECT_EQ(name, c.name) << c.suggested.size() << " bytes: " << c.suggested.substr(0, 12);
        EXPECT_LE(name.size(), kLimit);
        EXPECT_TRUE(is_valid_utf8(name));
    }
}

// A limit of 0 gives a name of kShortestNameLimit bytes, and a 9-byte name survives a limit of 1,
// so the raised limit is at least 9.
TEST(DownloadFileName, ALimitBelowTheShortestIsRaisedToIt) {
    EXPECT_EQ(download_file_name(repeat("z", 100) + ".bin", 0), repeat("z", kShortestNameLimit - 4) + ".bin");
    EXPECT_EQ(download_file_name("short.bin", 1), "short.bin");
}

struct NumberedCase {
    std::string name;
    unsigned n;
    std::string numbered;
};

// The number goes before the last extension and the stem is cut to make room: " (1)" is 4 bytes,
// so 236 + 4 + 4 = 244. The largest 32-bit unsigned value, " (4294967295)", is 13 bytes, so 227 +
// 13 + 4 = 244. In the last row the number goes at the end and the text before it is cut instead:
// 2 + 238 + 4 = 244.
TEST(NumberedFileName, PutsTheNumberBeforeTheExtensionAndStillFits) {
    const std::vector<NumberedCase> cases = {
        {"report.pdf", 1, "report (1).pdf"},
        {"report.pdf", 12, "report (12).pdf"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"notes", 2, "notes (2)"},
        {".hidden", 1, ".hidden (1)"},
        {"", 1, "download (1)"},
        {repeat("x", 240) + ".txt", 1, repeat("x", 236) + " (1).txt"},
        {repeat("x", 240) + ".txt", 4294967295u, repeat("x", 227) + " (4294967295).txt"},
        {repeat("é", 120) + ".pdf", 1, repeat("é", 118) + " (1).pdf"},
        // The number is never cut off, whatever the extension.
        {"e." + repeat("f", 242), 7, "e." + repeat("f", 238) + " (7)"},
    };
    for (const auto& c : cases) {
        std::string numbered = numbered_file_name(c.name, c.n, kLimit);
        EXPECT_EQ(numbered, c.numbered) << c.name.substr(0, 12) << " " << c.n;
        // Numbering must never push a name past the limit.
        EXPECT_LE(numbered.size(), kLimit);
    }
}

}  // namespace
}  // namespace platform::gtk
