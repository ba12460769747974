/*
 * Tests install_tray against the in-memory runtime. They check the order of the calls it records
 * (two menu items, then the menu, then the tray) and the settings of the resulting tray. They
 * check how the icon is passed on: the stored default icon is shared by reference, and an owned
 * icon is copied by value. They check that a failure at any step is returned unchanged and leaves
 * neither a tray nor a menu handler. They check that a missing default window icon makes the
 * process exit with code 101, and that menu events act only on the exact ids "show" and "quit".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_test_support.hpp"
#include "src/tray.hpp"

namespace {

using platform::testing::Fault;
using platform::testing::InMemoryRuntime;
using quellmarch::install_tray;

TEST(Tray, InstallsTheMenuTheIconCopyAndTheTooltip) {
    platform::ApplicationHandle app = shell_test::start_app();
    // log_mark and log_since bracket the call, so only the entries that install_tray itself
    // produced are checked.
    std::size_t mark = shell_test::log_mark();
    ASSERT_TRUE(install_tray(app));

    auto log = shell_test::log_since(mark);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "menu-item show");
    EXPECT_EQ(log[1], "menu-item quit");
    EXPECT_EQ(log[2], "menu");
    // Only the prefix of the tray entry is fixed; the rest of its text is free.
    EXPECT_TRUE(log[3].starts_with("tray ")) << log[3];

    auto trays = InMemoryRuntime::instance().trays();
    ASSERT_EQ(trays.size(), 1u);
    const auto& tray = trays[0];
    EXPECT_EQ(tray.menu_items, (std::vector<std::pair<std::string, std::string>>{{"show", "Show Quellmarch"},
                                                                                   {"quit", "Quit"}}));
    EXPECT_EQ(tray.items_enabled, (std::vector<bool>{true, true}));
    EXPECT_EQ(tray.tooltip, "Quellmarch");
    // The tray is expected to have no title, only a tooltip.
    EXPECT_FALSE(tray.title);
    EXPECT_TRUE(tray.has_menu_handler);
    EXPECT_TRUE(tray.menu_on_left_click);

    // The icon is the default window icon: same size, same pixels, still referring
    // to the bytes that the program stores.
    ASSERT_TRUE(tray.icon);
    EXPECT_EQ(tray.icon->width(), 32u);
    EXPECT_EQ(tray.icon->height(), 32u);
    EXPECT_TRUE(tray.icon->refers_to_static_data());
    // Comparing data pointers rather than contents shows that the icon still points at the
    // program's stored pixels instead of a copy.
    EXPECT_EQ(tray.icon->rgba().data(), shell_test::icon_pixels().data());
}

TEST(Tray, CopiesAnIconWhoseBytesItOwns) {
    platform::AppContext context = shell_test::test_context();
    // 16 x 8 pixels at 4 bytes each makes 512 bytes.
    std::vector<std::uint8_t> pixels(16 * 8 * 4);
    // Byte i is 255 - i % 251, so byte 0 is 255, byte 1 is 254 and byte 251 is 255 again; the
    // bytes vary enough that a shifted or truncated copy fails the comparison below.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(255 - i % 251);
    context.default_window_icon = platform::RgbaImage::owned(pixels, 16, 8);
    platform::ApplicationHandle app = shell_test::start_app(std::move(context));
    ASSERT_TRUE(install_tray(app));
    const auto trays = InMemoryRuntime::instance().trays();
    const auto& icon = trays.at(0).icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 16u);
    EXPECT_EQ(icon->height(), 8u);
    // The tray holds its own copy, so the contents are compared rather than the addresses.
    EXPECT_TRUE(std::equal(icon->rgba().begin(), icon->rgba().end(), pixels.begin(), pixels.end()));
}

// One failure to inject, with the log entries that must appear before the install gives up.
struct TrayFaultCase {
    Fault fault;
    std::vector<std::string> log_prefix;
};

TEST(Tray, ReturnsThePlatformsErrorAndShowsNoTray) {
    // Only a prefix of the log is checked, so entries logged after the failing step are allowed.
    // The MenuItem case stops after the first item. The Menu and TrayBuild cases both get past the
    // menu entry.
    const std::vector<TrayFaultCase> cases = {
        {Fault::MenuItem, {"menu-item show"}},
        {Fault::Menu, {"menu-item show", "menu-item quit", "menu"}},
        {Fault::TrayBuild, {"menu-item show", "menu-item quit", "menu"}},
    };
    for (const auto& c : cases) {
        // A fresh app for each case, so no tray or handler carries over from the previous
        // iteration.
        platform::ApplicationHandle app = shell_test::start_app();
        InMemoryRuntime::instance().fail_next(c.fault, "refused by the system");
        std::size_t mark = shell_test::log_mark();
        platform::Status status = install_tray(app);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, "refused by the system");
        auto log = shell_test::log_since(mark);
        ASSERT_GE(log.size(), c.log_prefix.size());
        EXPECT_TRUE(std::equal(c.log_prefix.begin(), c.log_prefix.end(), log.begin()));
        EXPECT_TRUE(InMemoryRuntime::instance().trays().empty());
        // No handler was added: a menu event does nothing.
        InMemoryRuntime::instance().choose_menu_item("quit");
        // An empty exit code shows that no quit handler ran.
        EXPECT_FALSE(InMemoryRuntime::instance().exit_code());
    }
}

TEST(TrayDeathTest, StopsWithoutADefaultWindowIcon) {
    // The threadsafe style re-runs the test binary up to this statement in the child process,
    // rather than forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must exit with status 101 and print text matching "bundled window icon" on stderr.
    EXPECT_EXIT(
        {
            platform::ApplicationHandle app = shell_test::start_app(shell_test::test_context(/*with_icon=*/false));
            (void)install_tray(app);
        },
        ::testing::ExitedWithCode(101), "bundled window icon");
}

// A menu id to choose, with the log lines it must produce.
struct MenuIdCase {
    std::string id;
    std::vector<std::string> log;
};

TEST(TrayMenu, ActsOnTheExactIdsOnly) {
    // Only "show" and "quit" act. Near misses that differ in case, in surrounding whitespace or a
    // newline, as a prefix or a suffix, the empty id and the item's display label must all do
    // nothing.
    const std::vector<MenuIdCase> cases = {
        {"show", {"show main", "focus main"}},
        {"quit", {"exit 0"}},
        {"Show", {}},
        {"QUIT", {}},
        {"show ", {}},
        {" show", {}},
        {"shows", {}},
        {"sho", {}},
        {"quit\n", {}},
        {"", {}},
        {"Show Quellmarch", {}},
    };
    for (const auto& c : cases) {
        platform::ApplicationHandle app = shell_test::start_app();
        ASSERT_TRUE(install_tray(app));
        shell_test::open_main_window(app);
        // The window starts hidden and unfocused, so visible and focused can become true only
        // through "show".
        InMemoryRuntime::instance().set_window_state("main", false, false, false);
        std::size_t mark = shell_test::log_mark();
        InMemoryRuntime::instance().choose_menu_item(c.id);
        EXPECT_EQ(shell_test::log_since(mark), c.log) << '"' << c.id << '"';
        // Only "quit" sets an exit code, and it is 0.
        EXPECT_EQ(InMemoryRuntime::instance().exit_code(), c.id == "quit" ? std::optional<int>(0) : std::nullopt);
        auto window = InMemoryRuntime::instance().window_record("main");
        EXPECT_EQ(window->visible, c.id == "show") << c.id;
        EXPECT_EQ(window->focused, c.id == "show") << c.id;
    }
}

TEST(TrayMenu, ShowLeavesAMinimisedWindowMinimisedAndFocusesAfterAFailedShow) {
    platform::ApplicationHandle app = shell_test::start_app();
    ASSERT_TRUE(install_tray(app));
    shell_test::open_main_window(app);
    // The window starts minimised; choosing "show" must leave it minimised and unfocused.
    InMemoryRuntime::instance().set_window_state("main", true, true, false);
    InMemoryRuntime::instance().choose_menu_item("show");
    EXPECT_TRUE(InMemoryRuntime::instance().window_record("main")->minimized);
    EXPECT_FALSE(InMemoryRuntime::instance().window_record("main")->focused);

    InMemoryRuntime::instance().set_window_state("main", true, false, false);
    // Showing is made to fail; the test requires that the window is focused anyway.
    InMemoryRuntime::instance().fail_next(Fault::WindowShow, "cannot show");
    InMemoryRuntime::instance().choose_menu_item("show");
    EXPECT_TRUE(InMemoryRuntime::instance().window_record("main")->focused);
}

TEST(TrayMenu, ShowWithoutWindowDoesNothing) {
    platform::ApplicationHandle app = shell_test::start_app();
    ASSERT_TRUE(install_tray(app));
    std::size_t mark = shell_test::log_mark();
    // No main window was opened, so "show" finds nothing to act on and logs nothing.
    InMemoryRuntime::instance().choose_menu_item("show");
    EXPECT_TRUE(shell_test::log_since(mark).empty());
}

}  // namespace
