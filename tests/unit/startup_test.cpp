// The program's start-up: services, context thread, fatal stops, web URL choice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_context.hpp"
#include "platform/testing/in_memory.hpp"
#include "src/shell.hpp"

namespace {

using platform::testing::Fault;
using platform::testing::InMemoryRuntime;

class StartupTest : public ::testing::Test {
protected:
    // Reset and unset in both SetUp and TearDown, so each test starts on the default URL and a
    // clean runtime whatever ran before, and leaves neither behind.
    void SetUp() override {
        InMemoryRuntime::instance().reset();
        unsetenv("QUELLMARCH_WEB_URL");
    }
    void TearDown() override {
        InMemoryRuntime::instance().reset();
        unsetenv("QUELLMARCH_WEB_URL");
    }
};

TEST_F(StartupTest, RegistersTheFourServicesInOrderBeforeTheSetupStep) {
    // With no factory, run builds the generated context.
    quellmarch::run();
    auto& runtime = InMemoryRuntime::instance();
    // The list compares exactly, so both the count and the order of registration are checked.
    EXPECT_EQ(runtime.plugin_names(),
              (std::vector<std::string>{"single-instance", "notification", "deep-link", "opener"}));

    std::vector<std::string> log = runtime.log();
    // Gives the index of the first match, or log.size() when the entry is absent; an absent entry
    // on the right of EXPECT_LT would still pass, which is why the last check demands that "window
    // main" is found.
    auto position = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    // The context is built on its own thread with an 8 MiB stack, before the
    // application is built and its setup step runs.
    EXPECT_LT(position("thread generated context creation 8388608"), position("plugin single-instance"));
    // The opener is the last of the four registrations and comes before the setup step.
    EXPECT_LT(position("plugin opener intercept-links"), position("setup"));
    EXPECT_LT(position("setup"), position("window main"));
    EXPECT_LT(position("window main"), static_cast<std::ptrdiff_t>(log.size()));
}

TEST_F(StartupTest, WindowMainHasTheTitleAndInnerSize) {
    quellmarch::run();
    auto window = InMemoryRuntime::instance().window_record("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.title, "Quellmarch");
    EXPECT_EQ(window->options.inner_width, 1280.0);
    EXPECT_EQ(window->options.inner_height, 800.0);
    EXPECT_FALSE(window->options.drag_drop_enabled);
}

// One row per value of the variable; SetUp has already unset it, so a nullopt variable keeps it
// absent.
struct WebUrlCase {
    const char* name;
    std::optional<std::string> variable;  // nullopt: not set
    std::optional<std::string> loaded;    // nullopt: the program stops
};

// Lets gtest name the case in failure output instead of dumping its bytes.
void PrintTo(const WebUrlCase& c, std::ostream* os) { *os << c.name; }

class WebUrlChoice : public StartupTest, public ::testing::WithParamInterface<WebUrlCase> {};

TEST_P(WebUrlChoice, LoadsTheVariableOrTheDefaultAndStopsOnATextThatIsNoUrl) {
    const WebUrlCase& c = GetParam();
    if (c.variable) setenv("QUELLMARCH_WEB_URL", c.variable->c_str(), 1);
    if (c.loaded) {
        quellmarch::run();
        auto window = InMemoryRuntime::instance().window_record("main");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->options.url.serialize(), *c.loaded);
    } else {
        // The threadsafe style re-executes the test binary for the child instead of only forking,
        // which suits run because it starts threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The regex holds only the fixed start of the message, so the parser's own error text
        // after the colon may vary.
        EXPECT_EXIT(quellmarch::run(), ::testing::ExitedWithCode(101), "QUELLMARCH_WEB_URL must be a valid URL: ");
    }
}

// The empty text, the relative path and the bare host have no scheme, so none parses and the
// program stops; the rows with a scheme load as given, apart from the trailing "/" that serialize
// adds.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebUrlChoice,
    ::testing::Values(WebUrlCase{"absent", std::nullopt, "https://app.quellmarch.io/"},
                      WebUrlCase{"empty", "", std::nullopt},
                      WebUrlCase{"relative", "/app/index.html", std::nullopt},
                      WebUrlCase{"bare_host", "app.quellmarch.io", std::nullopt},
                      WebUrlCase{"other_origin", "https://chat.example.org:8443/room?x=1#top",
                                 "https://chat.example.org:8443/room?x=1#top"},
                      WebUrlCase{"development", "http://localhost:3000/", "http://localhost:3000/"},
                      WebUrlCase{"default_written_out", "https://app.quellmarch.io", "https://app.quellmarch.io/"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(StartupTest, NoWindowIsCreatedWhenTheWebUrlDoesNotParse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QUELLMARCH_WEB_URL", "", 1);
    // In the child: stop before the window; the parent sees only the exit.
    EXPECT_EXIT(
        {
            quellmarch::run();
            std::_Exit(InMemoryRuntime::instance().window_record("main") ? 3 : 4);
        },
        ::testing::ExitedWithCode(101), "");
}

struct BrokenTextCase {
    const char* name;
    // Replaces the texts the build parses, so that one of them can be broken.
    quellmarch::config::BuiltInTexts texts;
    const char* report;  // the context thread's report, up to the place in the program
};

void PrintTo(const BrokenTextCase& c, std::ostream* os) { *os << c.name; }

class BrokenBuiltInText : public StartupTest, public ::testing::WithParamInterface<BrokenTextCase> {};

// Each built-in text that the build parses: one that no longer parses ends the
// program through run with the context thread's report, run's own line and 101,
// before any window exists.
TEST_P(BrokenBuiltInText, EndsWithBothReportsAndCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const quellmarch::config::BuiltInTexts texts = GetParam().texts;
    // Passes the real assets with the replaced texts to build_app_context, so only the chosen text
    // differs.
    auto broken = [texts](platform::AssetTable assets) {
        return quellmarch::config::build_app_context(std::move(assets), texts);
    };
    // The expected output is the context thread's report, a location in parentheses (escaped for
    // the regex) and then run's own line.
    EXPECT_EXIT(
        {
            quellmarch::run(broken);
            std::_Exit(InMemoryRuntime::instance().window_record("main") ? 3 : 4);
        },
        ::testing::ExitedWithCode(101),
        std::string("called unwrap on an error result: ") + GetParam().report +
            " \\(at [^\n]*\\)\n"
            "creating the generated application context failed with a fatal error\n");
}

// Each helper sets one or two fields and leaves the rest at their defaults, so only the chosen
// text breaks.
quellmarch::config::BuiltInTexts with_version(std::string_view text) {
    quellmarch::config::BuiltInTexts texts;
    texts.version = text;
    return texts;
}
quellmarch::config::BuiltInTexts with_window_pattern(std::string_view text) {
    quellmarch::config::BuiltInTexts texts;
    texts.window_label_pattern = text;
    return texts;
}
quellmarch::config::BuiltInTexts with_origins(std::string_view web, std::string_view development) {
    quellmarch::config::BuiltInTexts texts;
    texts.default_web_app_origin = web;
    texts.development_origin = development;
    return texts;
}

// The regexes escape ".", "[" and backslashes; the C++ text "main\\" is main and one backslash.
// The origin rows accept any one-line report; port 99999 is above the 16-bit port range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenBuiltInText,
    ::testing::Values(
        BrokenTextCase{"version", with_version("0.1"), "version \"0\\.1\" is not major\\.minor\\.patch[^\n]*"},
        BrokenTextCase{"window_glob_unclosed_set", with_window_pattern("[main"),
                       "invalid label pattern \"\\[main\": the \"\\[\" at position 0 is never closed by \"\\]\""},
        BrokenTextCase{"window_glob_lone_escape", with_window_pattern("main\\"),
                       "invalid label pattern \"main\\\\\": it ends with a lone \"\\\\\""},
        BrokenTextCase{"window_glob_backwards_range", with_window_pattern("m[z-a]in"),
                       "invalid label pattern \"m\\[z-a\\]in\": the range in \"\\[z-a\" runs backwards"},
        BrokenTextCase{"default_origin", with_origins("https://app.quellmarch.io/(", "http://localhost:3000"),
                       "[^\n]+"},
        BrokenTextCase{"development_origin", with_origins("https://app.quellmarch.io", "http://localhost:99999"),
                       "[^\n]+"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The fault is set inside the child block, so only the child's runtime fails to start the thread.
TEST_F(StartupTest, AThreadThatCannotBeStartedIsAFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InMemoryRuntime::instance().fail_next(Fault::ThreadSpawn, "Resource temporarily unavailable (os error 11)");
            quellmarch::run();
        },
        ::testing::ExitedWithCode(101),
        "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)");
}

// The window fault surfaces in the setup hook, and the platform adds its two prefixes to the
// message before exiting with 101.
TEST_F(StartupTest, ASetupStepThatFailsEndsTheProgramThroughThePlatform) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            InMemoryRuntime::instance().fail_next(Fault::WindowBuild, "the web view runtime is missing");
            quellmarch::run();
        },
        ::testing::ExitedWithCode(101),
        "Failed to setup app: error encountered during setup hook: the web view runtime is missing");
}

TEST_F(StartupTest, TheLastWindowClosingEndsWithCodeZero) {
    quellmarch::run();
    // "main" is the only window, so closing it is closing the last one.
    InMemoryRuntime::instance().close_window("main");
    EXPECT_EQ(InMemoryRuntime::instance().exit_code(), 0);
}

}  // namespace
