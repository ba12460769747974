// The event channel between page and native code, and the platform's own page
// commands, on the in-memory runtime with the program's real permission tables.
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/testing/in_memory.hpp"
#include "platform_core/page_requests.hpp"
#include "src/bridge/page_bridge.hpp"

namespace {

using platform::Json;
using platform::testing::InMemoryRuntime;

class EventChannel : public ::testing::Test {
protected:
    void SetUp() override {
        runtime().reset();
        platform::AppBuilder builder;
        builder.add_plugin(platform::deep_link_plugin()).add_plugin(platform::notification_plugin());
        builder.set_setup_hook([](platform::ApplicationHandle& app) -> platform::Status {
            auto window = app.new_window_builder("main", *platform::parse_url("http://localhost:3000/app"));
            window.set_window_title("Quellmarch");
            auto built = std::move(window).build_window();
            if (!built) return built.error();
            return {};
        });
        ASSERT_TRUE(runtime().start(std::move(builder),
                                    quellmarch::config::build_app_context(quellmarch::config::asset_table())));
        app_ = *runtime().app();
    }
    void TearDown() override { runtime().reset(); }

    static InMemoryRuntime& runtime() { return InMemoryRuntime::instance(); }
    platform::testing::FakePage& page() { return runtime().page("main"); }

    // Records what a native listener of the name receives.
    std::shared_ptr<std::vector<std::string>> listen_native(const std::string& name) {
        auto received = std::make_shared<std::vector<std::string>>();
        auto id = app_->listen_event(name, platform::EventTarget::app(),
                                     [received](platform::Event event) { received->push_back(event.payload); });
        EXPECT_TRUE(id.ok());
        return received;
    }

    std::optional<platform::ApplicationHandle> app_;
};

TEST_F(EventChannel, APageValueReachesNativeListenersAsCompactJson) {
    auto received = listen_native("shell://to-native");
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json("{\"kind\":\"notify\",\"title\":\"a \\\"q\\\" \\\\ \xC3\xA9\\n\"}"),
         R"("{\"kind\":\"notify\",\"title\":\"a \\\"q\\\" \\\\ é\\n\"}")"},
        {Json(""), R"("")"},
        {Json{{"kind", "notify"}}, R"({"kind":"notify"})"},
        {Json(42), "42"},
        {Json(nullptr), "null"},
    };
    for (const auto& [payload, expected] : cases) ASSERT_TRUE(page().emit("shell://to-native", payload).ok());
    ASSERT_EQ(received->size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ((*received)[i], cases[i].second);
}

TEST_F(EventChannel, AnEmitReachesOnlyListenersRegisteredAtThatMoment) {
    ASSERT_TRUE(app_->emit_event("shell://to-web", Json("before")).ok());  // no listener yet: lost
    auto id = page().listen("shell://to-web", 7001);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(app_->emit_event("shell://to-web", Json("after")).ok());
    auto deliveries = page().deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].handler_id, 7001u);
    EXPECT_EQ(deliveries[0].event_object, (Json{{"event", "shell://to-web"}, {"payload", "after"}, {"id", *id}}));
}

TEST_F(EventChannel, APageHearsItsOwnEmitAndAnUnlistenedHandlerNothing) {
    auto id = page().listen("shell://to-web", 11);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(page().emit("shell://to-web", Json("from the page")).ok());
    ASSERT_EQ(page().deliveries().size(), 1u);
    ASSERT_TRUE(page().invoke("plugin:event|unlisten", Json{{"event", "shell://to-web"}, {"eventId", *id}}).ok());
    ASSERT_TRUE(page().emit("shell://to-web", Json("again")).ok());
    EXPECT_EQ(page().deliveries().size(), 1u);
}

TEST_F(EventChannel, AReloadEndsTheOldDocumentsRegistrationsWithoutDoubling) {
    ASSERT_TRUE(page().listen("shell://to-web", 1).ok());
    page().reload();
    ASSERT_TRUE(page().listen("shell://to-web", 2).ok());
    ASSERT_TRUE(app_->emit_event("shell://to-web", Json("one")).ok());
    auto deliveries = page().deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].handler_id, 2u);
}

TEST_F(EventChannel, EventNamesAreLettersDigitsAndFourMarks) {
    struct Case {
        std::string name;
        bool valid;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"shell://to-native", true}, {"deep-link://new-url", true}, {"", true},
        {"\xC3\xA9v\xC3\xA9nement_2", true},  // letters in the Unicode sense
        {"\xD9\xA3\xE2\x85\xA7", true},          // digits and numerals in the Unicode sense
        {"with space", false},       {"dot.ted", false},             {"quote\"", false},
        {"\xFF", false},
        // Every character counts, the last one too: a line break or NUL anywhere is refused.
        {"shell://to-web\n", false}, {"abc\n", false}, {"\n", false}, {"a\nb", false}, {"\nabc", false},
        {"abc\r", false}, {"abc\r\n", false}, {"abc\xE2\x80\xA8", false},
        {"abc\0"s, false}, {"\0"s, false}, {"a\0b"s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_valid_event_name(c.name), c.valid) << testing::PrintToString(c.name);
        EXPECT_EQ(page().listen(c.name, 5).ok(), c.valid) << testing::PrintToString(c.name);
        EXPECT_EQ(page().emit(c.name, Json("x")).ok(), c.valid) << testing::PrintToString(c.name);
        EXPECT_EQ(app_->emit_event(c.name, Json("x")).ok(), c.valid) << testing::PrintToString(c.name);
        EXPECT_EQ(app_->listen_event(c.name, platform::EventTarget::app(), [](platform::Event) {}).ok(), c.valid)
            << testing::PrintToString(c.name);
    }
}

TEST_F(EventChannel, ARefusedEventNameIsReportedWhole) {
    using namespace std::string_literals;
    const std::string name = "to-web\0<b>evil</b>\n"s;
    const std::string expected =
        "invalid event name \"" + name + "\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed";
    auto listened = page().listen(name, 5);
    ASSERT_FALSE(listened.ok());
    EXPECT_EQ(listened.error().message, expected);
    auto emitted = page().emit(name, Json("x"));
    ASSERT_FALSE(emitted.ok());
    EXPECT_EQ(emitted.error().message, expected);
}

TEST_F(EventChannel, ThePlatformAnswersTheApplicationAndWindowCommands) {
    EXPECT_EQ(*page().invoke("plugin:app|version", Json::object()), "0.1.6");
    EXPECT_EQ(*page().invoke("plugin:app|name", Json::object()), "Quellmarch");
    EXPECT_EQ(*page().invoke("plugin:app|identifier", Json::object()), "com.dovrantel.quellmarch");
    EXPECT_EQ(*page().invoke("plugin:window|title", Json::object()), "Quellmarch");
    EXPECT_TRUE(page().invoke("plugin:deep-link|get_current", Json::object())->is_null());
    auto unsupported = page().invoke("plugin:menu|new", Json::object());
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().message, "Command plugin:menu|new is not supported on this platform");
}

TEST_F(EventChannel, ThePagesNotificationCommandReachesTheNotificationService) {
    auto result = page().invoke("plugin:notification|notify",
                                Json{{"options", {{"title", "Hello"}, {"body", "from the page"}}}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(runtime().notifications().size(), 1u);
    EXPECT_EQ(runtime().notifications()[0].title, "Hello");
    EXPECT_EQ(runtime().notifications()[0].body, "from the page");
    EXPECT_EQ(*page().invoke("plugin:notification|request_permission", Json::object()), "granted");
}

// A page string with a lone surrogate, as JSON.stringify writes it, through the
// page's text form of a call: its notification shows, with U+FFFD in its place.
TEST_F(EventChannel, APageTextWithALoneSurrogateStillNotifies) {
    ASSERT_TRUE(app_->listen_event("shell://to-native", platform::EventTarget::app(),
                                   quellmarch::bridge::NativeMessageListener(*app_)));
    const std::vector<std::string> calls = {
        // QuellmarchNative.postMessage(JSON.stringify({kind: "notify", title: "\ud83d\ude00 \ud800"}))
        R"({"token":"t","cmd":"plugin:event|emit","args":{"event":"shell://to-native",)"
        R"("payload":"{\"kind\":\"notify\",\"title\":\"\\ud83d\\ude00 \\ud800\",\"body\":\"\\udc00!\"}"}})",
        // __HOST__.notification.sendNotification({title: "\ud800 call"})
        R"({"token":"t","cmd":"plugin:notification|notify","args":{"options":{"title":"\ud800 call","body":"b"}}})",
    };
    for (const std::string& text : calls) {
        auto request = platform::detail::parse_page_request(text, "t");
        ASSERT_TRUE(request.ok()) << request.error().message;
        auto result = page().invoke(request->command, request->args);
        ASSERT_TRUE(result.ok()) << result.error().message;
    }
    auto shown = runtime().notifications();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "\xF0\x9F\x98\x80 \xEF\xBF\xBD");
    EXPECT_EQ(shown[0].body, "\xEF\xBF\xBD!");
    EXPECT_EQ(shown[1].title, "\xEF\xBF\xBD call");
    EXPECT_EQ(shown[1].body, "b");
}

struct DeepLinkCase {
    std::vector<std::string> args;
    Json current;
};

TEST(DeepLinkService, KeepsTheStartUpLinkOnlyForExactlyOneQuellmarchUrl) {
    const std::vector<DeepLinkCase> cases = {
        {{"quellmarch-desktop", "quellmarch://x"}, Json::array({"quellmarch://x"})},
        {{"quellmarch-desktop", "QUELLMARCH://Open?id=1"}, Json::array({"quellmarch://Open?id=1"})},
        {{"quellmarch-desktop"}, Json(nullptr)},
        {{"quellmarch-desktop", "quellmarch://a", "quellmarch://b"}, Json(nullptr)},
        {{"quellmarch-desktop", "https://app.quellmarch.io/"}, Json(nullptr)},
        {{"quellmarch-desktop", "not a url"}, Json(nullptr)},
    };
    for (const auto& c : cases) {
        auto& runtime = InMemoryRuntime::instance();
        runtime.reset();
        runtime.set_command_line(c.args);
        platform::AppBuilder builder;
        builder.add_plugin(platform::deep_link_plugin());
        builder.set_setup_hook([](platform::ApplicationHandle& app) -> platform::Status {
            auto built = app.new_window_builder("main", *platform::parse_url("http://localhost:3000/")).build_window();
            if (!built) return built.error();
            return {};
        });
        ASSERT_TRUE(runtime.start(std::move(builder),
                                  quellmarch::config::build_app_context(quellmarch::config::asset_table())));
        EXPECT_EQ(*runtime.page("main").invoke("plugin:deep-link|get_current", Json::object()), c.current)
            << c.args.size();
        runtime.reset();
    }
}

}  // namespace
