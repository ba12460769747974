// The destination that the runtime proposes for a download.
#include "downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

class UniqueDestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/downloads-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

    fs::path folder_;
};

TEST_F(UniqueDestinationTest, KeepsTheSuggestedNameInTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report.pdf"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"no extension", "no extension"},
        {"dir/inner.txt", "inner.txt"},
        {"../../escape.txt", "escape.txt"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"trailing/", "download"},
    };
    for (const auto& [suggested, name] : cases) EXPECT_EQ(unique_destination(folder_, suggested), folder_ / name) << suggested;
}

TEST_F(UniqueDestinationTest, NumbersANameThatIsTaken) {
    touch("report.pdf");
    EXPECT_EQ(unique_destination(folder_, "report.pdf"), folder_ / "report (1).pdf");
    touch("report (1).pdf");
    EXPECT_EQ(unique_destination(folder_, "report.pdf"), folder_ / "report (2).pdf");
    touch("notes");
    EXPECT_EQ(unique_destination(folder_, "notes"), folder_ / "notes (1)");
    touch(".hidden");
    EXPECT_EQ(unique_destination(folder_, ".hidden"), folder_ / ".hidden (1)");
}

TEST_F(UniqueDestinationTest, ADanglingLinkCountsAsTaken) {
    fs::create_symlink(folder_ / "nowhere", folder_ / "report.pdf");
    EXPECT_EQ(unique_destination(folder_, "report.pdf"), folder_ / "report (1).pdf");
    fs::create_directory(folder_ / "folder");
    EXPECT_EQ(unique_destination(folder_, "folder"), folder_ / "folder (1)");
}

}  // namespace
}  // namespace platform::gtk
