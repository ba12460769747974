/*
 * Checks the built-in asset table and the embedded-asset store built from it. The table holds one
 * compressed entry, the placeholder page, and no CSP hashes. A lookup matches only the page's
 * exact path, and every get returns decompressed bytes equal to the frontend's index.html on disk.
 * The later tests read that page as text and pin down its encoding, its paragraph and its
 * line-by-line layout, including the shape of a five-line HTML comment in its body.
 */
#include <gtest/gtest.h>

#include "config/built_in_assets.hpp"
#include "support/image_files.hpp"

namespace {

namespace config = quellmarch::config;

// The directory comes from a build definition; index.html beneath it is the reference for the
// embedded copy.
const std::filesystem::path kFrontend = QUELLMARCH_FRONTEND_DIR;

// Copies the bytes one for one with no decoding, so UTF-8 validity must be checked separately.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AssetTable, HoldsOnlyThePlaceholderPageWithoutCspHashes) {
    const platform::AssetTable table = config::asset_table();
    // ASSERT rather than EXPECT, because the checks below assume that this single entry exists.
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_TRUE(table.entries.contains("/index.html"));
    EXPECT_TRUE(table.global_csp_hashes.empty());
    EXPECT_TRUE(table.page_csp_hashes.empty());

    const platform::EmbeddedAssets assets(table);
    EXPECT_EQ(assets.paths(), std::vector<std::string>{"/index.html"});
    EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(AssetTable, FindsAnEntryOnlyByItsExactPath) {
    const platform::EmbeddedAssets assets(config::asset_table());
    // Each pair is a path and whether get must find it. Every near miss fails: a missing or
    // doubled slash, other letter case, a trailing slash, a cut-short extension, the root and the
    // empty string. So lookup neither normalises nor folds case.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/index.html", true}, {"index.html", false}, {"/INDEX.HTML", false}, {"/", false},
        {"", false},           {"/index.html/", false}, {"/index.htm", false}, {"//index.html", false},
    };
    // The path is printed in quotes so that a failing empty or space-padded case can still be
    // read.
    for (const auto& [path, found] : cases) EXPECT_EQ(assets.get(path).has_value(), found) << '"' << path << '"';
}

TEST(AssetTable, StoresThePageCompressedAndServesItDecompressedOnEachRequest) {
    const platform::AssetTable table = config::asset_table();
    const auto page_on_disk = test_support::read_file(kFrontend / "index.html");
    const std::span<const std::uint8_t> stored = table.entries.at("/index.html");
    // Being shorter than the file on disk shows the entry is kept compressed, not raw.
    EXPECT_LT(stored.size(), page_on_disk.size());

    const platform::EmbeddedAssets assets(table);
    const auto first = assets.get("/index.html");
    // Two gets on one store must both return the full page, so decompressing leaves the stored
    // bytes as they were.
    const auto second = assets.get("/index.html");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, page_on_disk);
    EXPECT_EQ(*second, *first);
}

TEST(PlaceholderPage, IsUtf8AndItsParagraphEndsWithAnEllipsisCharacter) {
    const auto page = platform::EmbeddedAssets(config::asset_table()).get("/index.html");
    ASSERT_TRUE(page.has_value());
    const std::string text = as_text(*page);
    EXPECT_TRUE(platform::is_valid_utf8(text));

    const auto open = text.find("<p>");
    const auto close = text.find("</p>");
    ASSERT_NE(open, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    // The paragraph starts after the three characters of "<p>" and stops before "</p>". For
    // example, open at 100 and close at 130 give substr(103, 27).
    const std::string paragraph = text.substr(open + 3, close - open - 3);
    EXPECT_EQ(paragraph, "Loading Quellmarch\xE2\x80\xA6");  // U+2026 HORIZONTAL ELLIPSIS
    // Three full stops written in place of the ellipsis character would fail here.
    EXPECT_EQ(paragraph.find("..."), std::string::npos);
}

// Splits on '\n' only, and a final line feed adds no empty last line: "a\nb\n" and "a\nb" both
// give {"a", "b"}.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size()) lines.push_back(text.substr(start));  // a last line without its line feed
    return lines;
}

TEST(PlaceholderPage, HasTheExactStructure) {
    const auto page = platform::EmbeddedAssets(config::asset_table()).get("/index.html");
    ASSERT_TRUE(page.has_value());
    const std::string text = as_text(*page);

    ASSERT_FALSE(text.empty());
    // The final line feed is required, and split_lines drops it, so the line count below stays
    // exact.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Searching the lower-cased copy catches these elements in any letter case.
    for (const char* element : {"<script", "<style", "<link", "<img", "<iframe"})
        EXPECT_EQ(lower.find(element), std::string::npos) << element;

    const std::vector<std::string> before_comment = {
        "<!doctype html>",
        "<html lang=\"en\">",
        "  <head>",
        "    <meta charset=\"utf-8\" />",
        "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />",
        "    <title>Quellmarch</title>",
        "  </head>",
        "  <body>",
    };
    const std::vector<std::string> after_comment = {
        "    <p>Loading Quellmarch\xE2\x80\xA6</p>",
        "  </body>",
        "</html>",
    };
    // Only the shape of the comment is fixed, not its words, so it is counted rather than listed.
    constexpr std::size_t comment_lines = 5;
    const auto lines = split_lines(text);
    // The whole page is printed when the count is wrong, to show how it differs.
    ASSERT_EQ(lines.size(), before_comment.size() + comment_lines + after_comment.size()) << text;

    for (std::size_t i = 0; i < before_comment.size(); ++i) EXPECT_EQ(lines[i], before_comment[i]);
    // The comment: five lines at the body's indentation, opened on the first and
    // closed on the last, with nothing that could end it early.
    for (std::size_t i = 0; i < comment_lines; ++i) {
        const std::string& line = lines[before_comment.size() + i];
        // Exactly four spaces of indentation: the line must go on past them, and its fifth
        // character must not be a space.
        EXPECT_TRUE(line.starts_with("    ") && line.size() > 4 && line[4] != ' ') << line;
        const std::string_view body = std::string_view(line).substr(4);
        const bool first = i == 0, last = i + 1 == comment_lines;
        EXPECT_EQ(body.starts_with("<!-- "), first) << line;
        EXPECT_EQ(body.ends_with(" -->"), last) << line;
        // Drops "<!-- " (5 characters) from the first line and " -->" (4) from the last, so that
        // only the comment's own text is checked. For example, a first line "<!-- note" leaves
        // "note".
        const auto inner = body.substr(first ? 5 : 0, body.size() - (first ? 5 : 0) - (last ? 4 : 0));
        // A "--" or '>' inside the text could end the comment before its last line.
        EXPECT_EQ(inner.find("--"), std::string_view::npos) << line;
        EXPECT_EQ(inner.find('>'), std::string_view::npos) << line;
    }
    for (std::size_t i = 0; i < after_comment.size(); ++i)
        EXPECT_EQ(lines[before_comment.size() + comment_lines + i], after_comment[i]);
}

}  // namespace
