// The program's start-up: services, context thread, fatal stops, web URL choice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_context.hpp"
#include "platform/testing/in_memory.hpp"
#include "src/lib.hpp"

namespace {

using platform::testing::Fault;
using platform::testing::InMemoryRuntime;

class StartupTest : public ::testing::Test {
protected:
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
    quellmarch::run();
    auto& runtime = InMemoryRuntime::instance();
    EXPECT_EQ(runtime.plugin_names(),
              (std::vector<std::string>{"single-instance", "notification", "deep-link", "opener"}));

    std::vector<std::string> log = runtime.log();
    auto position = [&](const std::string& entry) {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    };
    // The context is built on its own thread with an 8 MiB stack, before the
    // application is built and its setup step runs.
    EXPECT_LT(position("thread generated context creation 8388608"), position("plugin single-instance"));
    EXPECT_LT(position("plugin opener intercept-links"), position("setup"));
    EXPECT_LT(position("setup"), position("window main"));
    EXPECT_LT(position("window main"), static_cast<std::ptrdiff_t>(log.size()));
}

TEST_F(StartupTest, WindowMainHasTheTitleAndInnerSize) {
    quellmarch::run();
    auto window = InMemoryRuntime::instance().window_record("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->spec.title, "Quellmarch");
    EXPECT_EQ(window->spec.inner_width, 1280.0);
    EXPECT_EQ(window->spec.inner_height, 800.0);
    EXPECT_FALSE(window->spec.drag_drop_enabled);
}

struct WebUrlCase {
    const char* name;
    std::optional<std::string> variable;  // nullopt: not set
    std::optional<std::string> loaded;    // nullopt: the program stops
};

void PrintTo(const WebUrlCase& c, std::ostream* os) { *os << c.name; }

class WebUrlChoice : public StartupTest, public ::testing::WithParamInterface<WebUrlCase> {};

TEST_P(WebUrlChoice, LoadsTheVariableOrTheDefaultAndStopsOnATextThatIsNoUrl) {
    const WebUrlCase& c = GetParam();
    if (c.variable) setenv("QUELLMARCH_WEB_URL", c.variable->c_str(), 1);
    if (c.loaded) {
        quellmarch::run();
        auto window = InMemoryRuntime::instance().window_record("main");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->spec.url.serialize(), *c.loaded);
    } else {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(quellmarch::run(), ::testing::ExitedWithCode(101), "QUELLMARCH_WEB_URL must be a valid URL: ");
    }
}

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

TEST_F(StartupTest, AContextBuildThatFailsEndsWithBothReportsAndCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto broken = [](platform::AssetTable assets) {
        quellmarch::config::BuiltInTexts texts;
        texts.version = "0.1";  // not a semantic version
        return quellmarch::config::build_app_context(std::move(assets), texts);
    };
    EXPECT_EXIT(quellmarch::run(broken), ::testing::ExitedWithCode(101),
                "called unwrap on an error result: version \"0.1\" is not major.minor.patch.*\n"
                "creating the generated application context failed with a fatal error");
}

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
    InMemoryRuntime::instance().close_window("main");
    EXPECT_EQ(InMemoryRuntime::instance().exit_code(), 0);
}

}  // namespace
