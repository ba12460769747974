/*
 * Tests the shell's setup step on the in-memory runtime: the order of what it registers, the
 * options of window "main", the download hook's origin rule, how a failing tray or window stops
 * setup, and how page messages and later launches pass through the listener. Most tests go through
 * run_program, which resets the runtime singleton, runs the whole program and keeps only the log
 * after "setup". The failure tests instead start the app without a setup step, call setup_shell
 * themselves and read the log from a mark. The fixture unsets QUELLMARCH_WEB_URL for each test and
 * resets the runtime afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_test_support.hpp"
#include "src/bridge/page_bridge.hpp"
#include "src/deep_links.hpp"
#include "src/shell.hpp"

namespace {

using platform::testing::Fault;
using platform::testing::InMemoryRuntime;

// The variable that replaces the default web URL; it stays unset unless a test sets it, so the
// default applies.
constexpr const char* kWebUrlVariable = "QUELLMARCH_WEB_URL";

// The program's start-up on the in-memory runtime, with a context that has a
// window icon; returns the log from the setup step on (the tray's generated id
// written as "tray").
std::vector<std::string> run_program(std::vector<std::string> command_line = {"quellmarch-desktop"}) {
    // Resetting first drops the log, windows and pending faults of an earlier run.
    InMemoryRuntime::instance().reset();
    InMemoryRuntime::instance().set_command_line(std::move(command_line));
    // The factory ignores the asset table it is given and returns the test context, so the window
    // icon is always present.
    quellmarch::run([](platform::AssetTable) { return shell_test::test_context(); });
    std::vector<std::string> log = InMemoryRuntime::instance().log();
    auto setup = std::find(log.begin(), log.end(), "setup");
    // With no "setup" entry the range is empty; otherwise it starts just past it, e.g. {"plugin
    // opener", "setup", "menu"} gives {"menu"}.
    std::vector<std::string> steps(setup == log.end() ? log.end() : setup + 1, log.end());
    // A tray entry ends in a generated id, so it is cut to "tray" to allow an exact comparison.
    for (auto& step : steps)
        if (step.starts_with("tray ")) step = "tray";
    return steps;
}

class SetupShell : public ::testing::Test {
protected:
    // The page-message listener holds the application's handle: the application
    // goes only with the runtime's reset.
    void TearDown() override { InMemoryRuntime::instance().reset(); }

    // Built before each test body and destroyed after it, so the variable is unset during the test
    // and restored later; a ScopedEnv made inside a test is undone before this one.
    shell_test::ScopedEnv web_url_{kWebUrlVariable, std::nullopt};
};

TEST_F(SetupShell, RunsItsStepsInOrder) {
    // The deep link among the arguments is what adds the final emit, after the window exists.
    auto steps = run_program({"quellmarch-desktop", "quellmarch://open?id=7"});
    EXPECT_EQ(steps, (std::vector<std::string>{"listen shell://to-native", "menu-item show", "menu-item quit", "menu",
                                               "tray", "window main", "emit shell://to-web"}));
    // Without a deep link among the arguments nothing is emitted.
    EXPECT_EQ(run_program().back(), "window main");
}

TEST_F(SetupShell, OpensWindowMainWithItsScriptsAndDownloadHook) {
    run_program();
    auto window = InMemoryRuntime::instance().window_record("main");
    ASSERT_TRUE(window);
    const auto& options = window->options;
    EXPECT_EQ(options.label, "main");
    // The default URL applies because the fixture left the variable unset.
    EXPECT_EQ(options.url, shell_test::url("https://app.quellmarch.io"));
    EXPECT_EQ(options.title, "Quellmarch");
    EXPECT_EQ(options.inner_width, 1280.0);
    EXPECT_EQ(options.inner_height, 800.0);
    // Compared as a vector, so order matters: the feature declaration comes before the bridge
    // script.
    EXPECT_EQ(options.init_scripts,
              (std::vector<platform::InitScript>{
                  {R"(window.QuellmarchShell = { features: ["notify"] };)", true},
                  {std::string(quellmarch::bridge::BRIDGE_SCRIPT), true},
              }));
    EXPECT_FALSE(options.drag_drop_enabled);
    EXPECT_TRUE(options.download_handler);
}

TEST_F(SetupShell, DownloadsFollowTheOriginOfTheChosenWebUrl) {
    shell_test::ScopedEnv web_url(kWebUrlVariable, "http://localhost:3000/app?x=1");
    run_program();
    std::filesystem::path destination = "/tmp/export.csv";
    EXPECT_TRUE(InMemoryRuntime::instance().request_download("main", "http://localhost:3000/export.csv", destination));
    EXPECT_FALSE(InMemoryRuntime::instance().request_download("main", "https://app.quellmarch.io/export.csv", destination));
}

TEST_F(SetupShell, AFailedTrayEndsSetupBeforeTheWindow) {
    platform::ApplicationHandle app = shell_test::start_app();
    // The next tray build fails with this message, and setup_shell hands the same message back.
    InMemoryRuntime::instance().fail_next(Fault::TrayBuild, "no status notifier host");
    std::size_t mark = shell_test::log_mark();
    platform::Status status = quellmarch::setup_shell(app);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "no status notifier host");
    auto log = shell_test::log_since(mark);
    // The listener is registered before the tray, so its entry is there even though setup stopped.
    EXPECT_EQ(log.front(), "listen shell://to-native");
    EXPECT_FALSE(InMemoryRuntime::instance().window_record("main"));
}

TEST_F(SetupShell, AFailedWindowEndsSetupWithoutForwardingLinks) {
    platform::ApplicationHandle app = shell_test::start_app();
    InMemoryRuntime::instance().set_command_line({"quellmarch-desktop", "quellmarch://x"});
    InMemoryRuntime::instance().fail_next(Fault::WindowBuild, "no web view runtime");
    std::size_t mark = shell_test::log_mark();
    platform::Status status = quellmarch::setup_shell(app);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "no web view runtime");
    // The log ends at the window with no emit, so the link given on the command line is forwarded
    // only after a window is built.
    EXPECT_EQ(shell_test::log_since(mark).back(), "window main");
}

TEST_F(SetupShell, TheListenerServesPageMessages) {
    run_program();
    auto app = InMemoryRuntime::instance().app();
    ASSERT_TRUE(app);
    // Emitted from the native side; the listener that setup registered turns a notify message into
    // one notification.
    ASSERT_TRUE(app->emit_event("shell://to-native", platform::Json(R"({"kind":"notify","title":"Hello"})")));
    ASSERT_EQ(InMemoryRuntime::instance().notifications().size(), 1u);
    EXPECT_EQ(InMemoryRuntime::instance().notifications()[0].title, "Hello");
}

TEST_F(SetupShell, RunHandsLaterLaunchesToTheSecondInstanceHandler) {
    run_program();
    InMemoryRuntime::instance().set_window_state("main", false, false, false);
    auto app = InMemoryRuntime::instance().app();
    // Registered before the launch so it hears the forwarded link, whose text must match
    // deep_link_message exactly.
    shell_test::ToWebMessages heard(*app);
    InMemoryRuntime::instance().launch_second_instance({"quellmarch-desktop", "quellmarch://open?id=7"}, "/home/someone");
    EXPECT_TRUE(InMemoryRuntime::instance().window_record("main")->visible);
    EXPECT_TRUE(InMemoryRuntime::instance().window_record("main")->focused);
    EXPECT_EQ(heard.texts(), std::vector<std::string>{quellmarch::deep_link_message("quellmarch://open?id=7")});
}

// The roads through the page of window "main", as the bridge script takes them:
// emit "shell://to-native" with the message text, and listen to "shell://to-web".
TEST_F(SetupShell, PageMessageReachesTheHandlerThroughThePermissionGate) {
    run_program();
    // Emitted from the page of "main" rather than from the app, so the message has to pass the
    // permission gate.
    platform::Status sent = InMemoryRuntime::instance().page("main").emit(
        "shell://to-native", platform::Json(R"({"kind":"notify","title":"From the page","sound":"message"})"));
    ASSERT_TRUE(sent) << sent.error().message;
    // The body is empty because none was sent, and the sound "message" appears as "IM".
    EXPECT_EQ(InMemoryRuntime::instance().notifications(),
              (std::vector<platform::NotificationData>{{"From the page", "", "IM"}}));
}

TEST_F(SetupShell, LaterDeepLinksReachThePage) {
    run_program({"quellmarch-desktop", "quellmarch://at-start-up"});
    auto& page = InMemoryRuntime::instance().page("main");
    // The start-up link was emitted before the page listened: it reached nothing.
    auto listened = page.listen("shell://to-web", 7);
    ASSERT_TRUE(listened) << listened.error().message;
    EXPECT_TRUE(page.deliveries().empty());

    // Quotes and a tab make the link need escaping twice: the payload is a JSON string whose
    // content is itself JSON.
    const std::string link = "quellmarch://open?note=\"tab\there\"";
    InMemoryRuntime::instance().launch_second_instance({"quellmarch-desktop", link}, "/");
    auto deliveries = page.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].handler_id, 7u);
    const platform::Json& payload = deliveries[0].event_object["payload"];
    ASSERT_TRUE(payload.is_string());
    // What the page's JSON.parse of the detail gives back.
    std::optional<platform::Json> message = platform::parse_json(payload.get<std::string>());
    ASSERT_TRUE(message);
    // The inner message holds kind "deep-link" and the url exactly as it was launched.
    EXPECT_EQ(*message, (platform::Json{{"kind", "deep-link"}, {"url", link}}));
}

}  // namespace
