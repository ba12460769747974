#include <gtest/gtest.h>

#include "config/built_in_assets.hpp"
#include "support/image_files.hpp"

namespace {

using test_support::Bytes;

// The asset provider over a table of one entry, "/page", whose compressed bytes
// are a whole Brotli stream (the placeholder page's) or a broken copy of it.
class EmbeddedAssetsDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        const auto stored = quellmarch::config::asset_table().entries.at("/index.html");
        whole_.assign(stored.begin(), stored.end());
        page_ = test_support::read_file(std::filesystem::path(QUELLMARCH_FRONTEND_DIR) / "index.html");
    }

    std::optional<Bytes> get_with_entry(Bytes compressed) {
        entry_ = std::move(compressed);
        platform::AssetTable table;
        table.entries.emplace("/page", entry_);
        return platform::EmbeddedAssets(std::move(table)).get("/page");
    }

    Bytes whole_;
    Bytes page_;
    Bytes entry_;  // the bytes the table refers to, kept alive for the call
};

TEST_F(EmbeddedAssetsDecoding, AWholeStreamYieldsTheFile) { EXPECT_EQ(get_with_entry(whole_), page_); }

TEST_F(EmbeddedAssetsDecoding, ABrokenStreamYieldsNothingRatherThanPartOfTheFile) {
    ASSERT_GT(whole_.size(), 8u);
    auto cut = [&](std::size_t size) { return Bytes(whole_.begin(), whole_.begin() + static_cast<std::ptrdiff_t>(size)); };
    Bytes trailing = whole_;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    // A first byte whose window-size bits are the reserved pattern 0010001.
    Bytes bad_header = whole_;
    bad_header[0] = 0x11;

    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"first byte only", cut(1)},
        {"half", cut(whole_.size() / 2)},
        {"last byte missing", cut(whole_.size() - 1)},
        {"bytes after the end of the stream", trailing},
        {"reserved window size", bad_header},
        {"uncompressed text", page_},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(get_with_entry(bytes), std::nullopt) << what;
}

}  // namespace
