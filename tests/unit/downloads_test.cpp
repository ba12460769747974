#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell_test_support.hpp"
#include "src/downloads.hpp"

namespace {

using platform::NotificationData;
using platform::testing::Fault;
using platform::testing::InMemoryRuntime;
using quellmarch::download_display_name;
using quellmarch::DownloadHandler;
using quellmarch::is_same_origin;
using quellmarch::PendingDownloads;

constexpr std::string_view kWebUrl = "https://app.quellmarch.io";

struct OriginCase {
    std::string web_url;
    std::string download_url;
    bool same;
};

TEST(DownloadOrigin, OnlyHttpOrHttpsFromTheWebUrlsOrigin) {
    const std::vector<OriginCase> cases = {
        {"https://app.quellmarch.io", "https://app.quellmarch.io/files/report.pdf", true},
        {"https://app.quellmarch.io", "https://app.quellmarch.io:443/files/report.pdf", true},
        {"https://app.quellmarch.io", "HTTPS://APP.Quellmarch.IO/report.pdf", true},
        {"https://app.quellmarch.io", "https://user:secret@app.quellmarch.io/r?q=1#f", true},
        {"https://app.quellmarch.io/some/page?x=1", "https://app.quellmarch.io/other", true},
        {"https://app.quellmarch.io", "http://app.quellmarch.io/report.pdf", false},
        {"https://app.quellmarch.io", "https://app.quellmarch.io:8443/report.pdf", false},
        {"https://app.quellmarch.io", "https://files.app.quellmarch.io/report.pdf", false},
        {"https://app.quellmarch.io", "https://quellmarch.io/report.pdf", false},
        {"https://app.quellmarch.io", "https://cdn.example.com/report.pdf", false},
        {"https://app.quellmarch.io", "blob:https://app.quellmarch.io/2f8c6a1e-5b1d-4f3b-9c1a-0d9e8f7a6b5c", false},
        {"https://app.quellmarch.io", "data:text/plain,hello", false},
        {"https://app.quellmarch.io", "file:///home/someone/report.pdf", false},
        {"https://app.quellmarch.io", "wss://app.quellmarch.io/socket", false},
        {"https://app.quellmarch.io", "ftp://app.quellmarch.io/report.pdf", false},
        {"http://localhost:3000", "http://localhost:3000/export.csv", true},
        {"http://localhost:3000", "http://localhost/export.csv", false},
        {"http://localhost:3000", "http://127.0.0.1:3000/export.csv", false},
        {"http://localhost", "http://localhost:80/export.csv", true},
        {"http://[::1]:3000", "http://[0:0:0:0:0:0:0:1]:3000/export.csv", true},
        {"http://127.0.0.1:3000", "http://2130706433:3000/export.csv", true},
        // A web URL that is not http or https admits nothing.
        {"ftp://app.quellmarch.io", "https://app.quellmarch.io/report.pdf", false},
        {"ftp://app.quellmarch.io", "ftp://app.quellmarch.io/report.pdf", false},
        {"file:///opt/quellmarch/index.html", "file:///opt/quellmarch/report.pdf", false},
        {"quellmarch://app", "https://app.quellmarch.io/report.pdf", false},
        {"host-asset://localhost/index.html", "host-asset://localhost/report.pdf", false},
    };
    for (const auto& c : cases) {
        platform::Url web_url = shell_test::url(c.web_url);
        platform::Url download_url = shell_test::url(c.download_url);
        EXPECT_EQ(is_same_origin(download_url, web_url), c.same) << c.web_url << " <- " << c.download_url;
    }
}

struct NameCase {
    std::optional<std::filesystem::path> path;
    std::string name;
};

TEST(DownloadDisplayName, NamesTheLastComponentOrFile) {
    const std::vector<NameCase> cases = {
        {"/home/someone/Downloads/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"/home/someone/Downloads/", "Downloads"},
        {"/home/someone/Downloads//", "Downloads"},
        {"/home/someone/report.pdf/.", "report.pdf"},
        {"/home/someone/report.pdf/./", "report.pdf"},
        {"/home/./someone", "someone"},
        {"../report.pdf", "report.pdf"},
        {"/home/someone/..report", "..report"},
        {"/home/someone/.hidden", ".hidden"},
        {"/home/someone/caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "caf\xC3\xA9 \xF0\x9F\x98\x80.txt"},
        {"/home/someone/bad\xFFname.bin", "bad\xEF\xBF\xBDname.bin"},
        {"/tmp/a\\b.txt", "a\\b.txt"},  // a backslash is part of a name here
        {std::filesystem::path("/tmp/" + std::string(300, 'x')), std::string(300, 'x')},
        {"/home/someone/..", "File"},
        {"..", "File"},
        {"/home/someone/../", "File"},
        {"/", "File"},
        {"//", "File"},
        {".", "File"},
        {"./", "File"},
        {"", "File"},
        {std::nullopt, "File"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_display_name(c.path), c.name) << (c.path ? c.path->native() : "<no path>");
}

// Window "main" on the web URL with a DownloadHandler, as the setup step makes it;
// the test keeps a weak reference to the map to look at it.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override { open_window(kWebUrl); }

    void open_window(std::string_view web_url, std::shared_ptr<PendingDownloads> map = std::make_shared<PendingDownloads>()) {
        app_ = shell_test::start_app();
        pending_ = map;
        platform::WindowBuilder window = app_->new_window_builder("main", shell_test::url(web_url));
        window.set_download_handler(DownloadHandler(shell_test::url(web_url), std::move(map)));
        ASSERT_TRUE(std::move(window).build_window());
    }

    bool request(std::string_view url, std::filesystem::path destination) {
        std::filesystem::path proposed = destination;
        bool proceeds = InMemoryRuntime::instance().request_download("main", url, proposed);
        EXPECT_EQ(proposed, destination) << "the destination is never changed";
        return proceeds;
    }
    void finish(std::string_view url, std::optional<std::filesystem::path> path, bool success = true) {
        EXPECT_TRUE(InMemoryRuntime::instance().finish_download("main", url, std::move(path), success));
    }
    std::vector<NotificationData> notifications() const { return InMemoryRuntime::instance().notifications(); }
    std::size_t entries() const {
        auto map = pending_.lock();
        return map ? map->lock()->size() : 0;
    }

    static NotificationData completed(std::string name) {
        return NotificationData{"Download complete", name + " is in your Downloads folder.", std::nullopt};
    }
    static NotificationData failed(std::string name) {
        return NotificationData{"Download failed", name + " could not be downloaded.", std::nullopt};
    }

    std::optional<platform::ApplicationHandle> app_;
    std::weak_ptr<PendingDownloads> pending_;
};

TEST_F(Downloads, CancelsOtherOriginsWithoutATrace) {
    std::size_t mark = shell_test::log_mark();
    EXPECT_FALSE(request("https://cdn.example.com/report.pdf", "/home/someone/Downloads/report.pdf"));
    EXPECT_FALSE(request("blob:https://app.quellmarch.io/2f8c6a1e-5b1d-4f3b-9c1a-0d9e8f7a6b5c", "/tmp/blob"));
    EXPECT_FALSE(request("data:application/octet-stream;base64,AAAA", "/tmp/data"));
    EXPECT_TRUE(shell_test::log_since(mark).empty());
    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(request("https://app.quellmarch.io:443/report.pdf", "/home/someone/Downloads/report.pdf"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Downloads, FinishIsNamedFromItsOwnPathElseTheRecordedDestination) {
    // The finish's own path is where the bytes are.
    ASSERT_TRUE(request("https://app.quellmarch.io/files/report.pdf?v=2#top", "/home/someone/Downloads/report.pdf"));
    finish("https://app.quellmarch.io/files/report.pdf?v=2#top", "/home/someone/Downloads/report (1).pdf");
    ASSERT_TRUE(request("https://app.quellmarch.io/files/data.csv", "/home/someone/Downloads/data.csv"));
    finish("https://app.quellmarch.io/files/data.csv", std::nullopt, /*success=*/false);
    EXPECT_EQ(notifications(), (std::vector<NotificationData>{completed("report (1).pdf"), failed("data.csv")}));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Downloads, UnrecordedFinishIsNamedFromItsOwnPathOrFile) {
    finish("https://app.quellmarch.io/a.zip", "/home/someone/Downloads/a.zip");
    finish("https://app.quellmarch.io/b.zip", std::nullopt);
    finish("https://app.quellmarch.io/c.zip", std::nullopt, /*success=*/false);
    // A finish makes no origin test.
    finish("https://elsewhere.example/d.zip", "/tmp/d.zip", /*success=*/false);
    // The key is the whole URL: another fragment is another download.
    ASSERT_TRUE(request("https://app.quellmarch.io/e.zip#one", "/home/someone/Downloads/recorded.zip"));
    finish("https://app.quellmarch.io/e.zip#two", "/tmp/e.zip");
    EXPECT_EQ(notifications(), (std::vector<NotificationData>{completed("a.zip"), completed("File"), failed("File"),
                                                              failed("d.zip"), completed("e.zip")}));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Downloads, OverlappingDownloadsOfOneUrl) {
    const std::string url = "https://app.quellmarch.io/export.csv";
    // Each finish with a path names its own file, whatever the map holds.
    ASSERT_TRUE(request(url, "/home/someone/Downloads/export.csv"));
    ASSERT_TRUE(request(url, "/home/someone/Downloads/export (1).csv"));
    EXPECT_EQ(entries(), 1u);
    finish(url, "/home/someone/Downloads/export.csv");
    EXPECT_EQ(entries(), 0u);
    finish(url, "/home/someone/Downloads/export (1).csv");
    // Finishes without a path: the first takes the one recorded destination (the
    // second request's), the second finds none.
    ASSERT_TRUE(request(url, "/home/someone/Downloads/export (2).csv"));
    ASSERT_TRUE(request(url, "/home/someone/Downloads/export (3).csv"));
    finish(url, std::nullopt);
    finish(url, std::nullopt);
    EXPECT_EQ(notifications(), (std::vector<NotificationData>{completed("export.csv"), completed("export (1).csv"),
                                                              completed("export (3).csv"), completed("File")}));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(Downloads, AFailedNotificationIsDropped) {
    InMemoryRuntime::instance().fail_next(Fault::NotificationShow, "no notification server");
    finish("https://app.quellmarch.io/a.zip", "/tmp/a.zip");
    finish("https://app.quellmarch.io/b.zip", "/tmp/b.zip");
    EXPECT_EQ(notifications(), std::vector<NotificationData>{completed("b.zip")});
}

TEST_F(Downloads, NonWebUrlAdmitsNothing) {
    open_window("file:///opt/quellmarch/index.html");
    EXPECT_FALSE(request("file:///opt/quellmarch/report.pdf", "/tmp/report.pdf"));
    EXPECT_FALSE(request("https://app.quellmarch.io/report.pdf", "/tmp/report.pdf"));
}

TEST_F(Downloads, PoisonedMapIsSkipped) {
    auto map = std::make_shared<PendingDownloads>();
    map->lock()->emplace("https://app.quellmarch.io/old.zip", "/home/someone/Downloads/recorded-old.zip");
    try {
        auto held = map->lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(map->is_poisoned());
    open_window(kWebUrl, std::move(map));

    // A request still proceeds, unrecorded; a finish removes nothing and is named
    // from its own path, or "File".
    EXPECT_TRUE(request("https://app.quellmarch.io/new.zip", "/home/someone/Downloads/recorded-new.zip"));
    EXPECT_FALSE(request("https://cdn.example.com/new.zip", "/tmp/x"));
    finish("https://app.quellmarch.io/new.zip", "/home/someone/Downloads/own-new.zip");
    finish("https://app.quellmarch.io/old.zip", std::nullopt, /*success=*/false);
    EXPECT_EQ(notifications(), (std::vector<NotificationData>{completed("own-new.zip"), failed("File")}));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Downloads, TheMapLivesExactlyAsLongAsTheHandler) {
    EXPECT_FALSE(pending_.expired());
    app_ = shell_test::start_app();  // the old application and its window go
    EXPECT_TRUE(pending_.expired());

    // The one-shot call gives up the captures after its call.
    auto map = std::make_shared<PendingDownloads>();
    std::weak_ptr<PendingDownloads> watched = map;
    DownloadHandler handler(shell_test::url(kWebUrl), std::move(map));
    shell_test::open_main_window(*app_);
    platform::Webview webview(app_->find_window("main")->state());
    std::filesystem::path destination = "/home/someone/Downloads/once.zip";
    platform::DownloadEvent event = platform::DownloadRequest{shell_test::url("https://app.quellmarch.io/once.zip"), destination};
    EXPECT_TRUE(std::move(handler)(webview, event));
    EXPECT_TRUE(watched.expired());
}

TEST_F(Downloads, ConcurrentRequestsAndFinishesFromSeveralThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::atomic<int> cancelled_proceeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string id = std::to_string(t) + "-" + std::to_string(i);
                std::filesystem::path destination = "/home/someone/Downloads/file-" + id + ".bin";
                std::filesystem::path proposed = destination;
                if (!InMemoryRuntime::instance().request_download("main", "https://app.quellmarch.io/f/" + id, proposed))
                    continue;
                std::filesystem::path other = "/tmp/x";
                if (InMemoryRuntime::instance().request_download("main", "https://evil.example/f/" + id, other))
                    ++cancelled_proceeded;
                // Without a path of its own: named from what its request recorded.
                InMemoryRuntime::instance().finish_download("main", "https://app.quellmarch.io/f/" + id,
                                                            std::nullopt, true);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(cancelled_proceeded.load(), 0);
    auto shown = notifications();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::string> bodies;
    for (const auto& n : shown) bodies.insert(*n.body);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) {
            std::string id = std::to_string(t) + "-" + std::to_string(i);
            EXPECT_TRUE(bodies.contains("file-" + id + ".bin is in your Downloads folder.")) << id;
        }
    EXPECT_EQ(entries(), 0u);
    auto map = pending_.lock();
    ASSERT_TRUE(map);
    EXPECT_FALSE(map->is_poisoned());
}

}  // namespace
