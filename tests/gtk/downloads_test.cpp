// The destinations that the runtime reserves for downloads.
#include "downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "download_names.hpp"

namespace platform::gtk {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder made by mkdtemp and removed in TearDown. One DownloadNames
// instance holds the test's reservations across all of its reserve calls, so an earlier
// reservation still counts as taken for a later one unless it is released.
class DownloadNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/downloads-test-XXXXXX";
        // mkdtemp writes the real name over the XXXXXX in pattern, which is why pattern is read
        // back as the folder; a failed ASSERT here stops the test.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The default one-byte content is how NumbersANameThatIsTaken tells that an existing file was
    // left alone.
    void touch(const std::string& name, const std::string& content = "x") { std::ofstream(folder_ / name) << content; }
    fs::path reserve(std::string_view suggested) {
        auto reserved = names_.reserve(folder_, suggested);
        EXPECT_TRUE(reserved.ok()) << reserved.error().message;
        // On failure the error is recorded and an empty path is returned, so the calling test runs
        // on and its comparisons fail visibly.
        return reserved.ok() ? *reserved : fs::path();
    }
    // The names actually present in the folder, used to count the files that reservations and
    // temporaries made.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) out.insert(entry.path().filename().native());
        return out;
    }
    static std::uintmax_t size_of(const fs::path& path) { return fs::file_size(path); }

    DownloadNames names_;
    fs::path folder_;
};

// Each case is released with removal, leaving the folder empty before the next case; without that,
// "" and "." would both ask for "download" and the second would come back numbered.
TEST_F(DownloadNamesTest, ReservesTheSuggestedNameInTheFolderAsAnEmptyFile) {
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
        {"line\nbreak.txt", "line_break.txt"},
    };
    for (const auto& [suggested, name] : cases) {
        fs::path reserved = reserve(suggested);
        EXPECT_EQ(reserved, folder_ / name) << suggested;
        EXPECT_TRUE(fs::is_regular_file(reserved)) << suggested;
        EXPECT_EQ(size_of(reserved), 0u) << suggested;
        EXPECT_TRUE(names_.is_reserved(reserved));
        names_.release(reserved, /*remove_if_untouched=*/true);
        EXPECT_FALSE(fs::exists(reserved)) << suggested;
        EXPECT_FALSE(names_.is_reserved(reserved));
    }
}

TEST_F(DownloadNamesTest, NumbersANameThatIsTaken) {
    // The first reservation keeps "report (1).pdf" on disk, so together with the touched "report
    // (2).pdf" the next free number is 3.
    touch("report.pdf");
    EXPECT_EQ(reserve("report.pdf"), folder_ / "report (1).pdf");
    touch("report (2).pdf");
    EXPECT_EQ(reserve("report.pdf"), folder_ / "report (3).pdf");
    touch("notes");
    EXPECT_EQ(reserve("notes"), folder_ / "notes (1)");
    touch(".hidden");
    EXPECT_EQ(reserve(".hidden"), folder_ / ".hidden (1)");
    // What was there before is untouched.
    EXPECT_EQ(size_of(folder_ / "report.pdf"), 1u);
}

TEST_F(DownloadNamesTest, LinksFoldersAndTheEnginesTemporaryFilesCountAsTaken) {
    // The link dangles, so fs::exists would call it absent, yet it still counts as taken; the
    // check below shows that nothing was created at its target.
    fs::create_symlink(folder_ / "nowhere", folder_ / "report.pdf");
    EXPECT_EQ(reserve("report.pdf"), folder_ / "report (1).pdf");
    EXPECT_FALSE(fs::exists(folder_ / "nowhere")) << "nothing is written through a link";
    fs::create_directory(folder_ / "folder");
    EXPECT_EQ(reserve("folder"), folder_ / "folder (1)");
    // Another download's temporary file, or one the engine left behind.
    touch("data.csv" + std::string(kEngineTemporarySuffix));
    EXPECT_EQ(reserve("data.csv"), folder_ / "data (1).csv");
}

TEST_F(DownloadNamesTest, NamesUnderWayAreNotGivenTwice) {
    // Downloads at once with one name, none of which has written a byte yet.
    EXPECT_EQ(reserve("same.txt"), folder_ / "same.txt");
    // No bytes are written yet, but each reservation stays held in memory, so the same name is
    // numbered again.
    EXPECT_EQ(reserve("same.txt"), folder_ / "same (1).txt");
    EXPECT_EQ(reserve("same.txt"), folder_ / "same (2).txt");
    // Nor the name of one's temporary file, nor a name whose temporary file is one's destination.
    std::string suffix(kEngineTemporarySuffix);
    // This name is the temporary-file name of the reserved "same.txt", so it counts as taken and
    // is numbered.
    EXPECT_EQ(reserve("same.txt" + suffix), folder_ / ("same.txt (1)" + suffix));
    EXPECT_EQ(reserve("x"), folder_ / "x");
    fs::remove(folder_ / "x");  // reserved still, though its file is gone
    // The reservation of "x" outlives its deleted file, so the next request is numbered.
    EXPECT_EQ(reserve("x"), folder_ / "x (1)");

    // A name given back is free again.
    names_.release(folder_ / "same (1).txt", /*remove_if_untouched=*/true);
    // The released name is the lowest free number again.
    EXPECT_EQ(reserve("same.txt"), folder_ / "same (1).txt");
}

// With removal asked for, a file goes only if it is still the empty file that reserve made and the
// name was reserved by this instance.
TEST_F(DownloadNamesTest, AReleaseRemovesOnlyTheUntouchedFileItMade) {
    fs::path written = reserve("written.bin");
    std::ofstream(written) << "the download's bytes";
    names_.release(written, /*remove_if_untouched=*/true);
    EXPECT_TRUE(fs::exists(written));

    // Replaced by another (empty) file, as the engine does when it renames its temporary file.
    fs::path replaced = reserve("replaced.bin");
    touch("replaced.bin" + std::string(kEngineTemporarySuffix), "");
    // The destination is now a different file, although it is empty, so releasing it keeps it.
    fs::rename(replaced.native() + std::string(kEngineTemporarySuffix), replaced);
    names_.release(replaced, /*remove_if_untouched=*/true);
    EXPECT_TRUE(fs::exists(replaced));

    // A download that ended well keeps even an empty file.
    fs::path empty = reserve("empty.bin");
    names_.release(empty, /*remove_if_untouched=*/false);
    EXPECT_TRUE(fs::exists(empty));

    // A name that was never reserved: nothing happens to the file.
    touch("foreign.bin", "");
    names_.release(folder_ / "foreign.bin", /*remove_if_untouched=*/true);
    EXPECT_TRUE(fs::exists(folder_ / "foreign.bin"));
}

// These names are 249, 255, 256 and 406 bytes long. The second copy of each is numbered and must
// still leave room for the temporary suffix; four names, two copies and two files each make the 16
// files counted below.
TEST_F(DownloadNamesTest, LongNamesFitTheFileSystemWithTheTemporaryName) {
    const std::vector<std::string> suggested = {
        std::string(245, 'a') + ".txt", std::string(251, 'b') + ".txt", std::string(252, 'c') + ".txt",
        std::string(400, 'd') + ".tar.gz"};
    for (const auto& name : suggested) {
        for (int copy = 0; copy < 2; ++copy) {
            fs::path reserved = reserve(name);
            ASSERT_FALSE(reserved.empty());
            EXPECT_LE(reserved.filename().native().size(), 255u - kEngineTemporarySuffix.size());
            // The engine can make its temporary file beside it.
            std::ofstream temporary(reserved.native() + std::string(kEngineTemporarySuffix));
            EXPECT_TRUE(temporary.good()) << reserved.filename();
        }
    }
    EXPECT_EQ(files().size(), 4u * 2u * 2u);
}

// 8 threads make 25 reservations each of one name. 200 distinct paths and 200 files show that no
// path was handed out twice; a failed reservation is dropped, which also fails the count.
TEST_F(DownloadNamesTest, ReservationsFromSeveralThreadsNeverShareAName) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::vector<fs::path>> reserved(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (auto path = names_.reserve(folder_, "same.txt")) reserved[t].push_back(*path);
        });
    for (auto& thread : threads) thread.join();
    std::set<fs::path> distinct;
    for (const auto& paths : reserved) distinct.insert(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(files().size(), distinct.size());
}

TEST_F(DownloadNamesTest, AFolderThatTakesNoFileIsAnError) {
    // The missing subfolder is not created; the error must name the suggested file.
    fs::path missing = folder_ / "missing";
    auto reserved = names_.reserve(missing, "report.pdf");
    ASSERT_FALSE(reserved.ok());
    EXPECT_NE(reserved.error().message.find("report.pdf"), std::string::npos) << reserved.error().message;
}

}  // namespace
}  // namespace platform::gtk
