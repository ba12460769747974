/*
 * Tests the page bridge in three parts. features_script turns feature names into a one-line script
 * that assigns a compact JSON array. BRIDGE_SCRIPT is compared with a fixed text.
 * NativeMessageListener is driven both directly and through the application's event system. The
 * listener acts only on a payload that is exactly one JSON string holding a message, and a notify
 * message shows up as a notification in the in-memory runtime. The runtime is reset after each
 * test because listeners hold the application's handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell_test_support.hpp"
#include "src/bridge/page_bridge.hpp"

namespace {

using platform::testing::InMemoryRuntime;
using quellmarch::bridge::BRIDGE_SCRIPT;
using quellmarch::bridge::features_script;
using quellmarch::bridge::NativeMessageListener;

struct FeaturesCase {
    std::vector<std::string> names;
    std::string script;
};

TEST(FeaturesScript, AnnouncesTheNamesAsACompactJsonArray) {
    // The cases cover shell_features, an empty list and the order of two names. They also show
    // that quotation marks and reverse solidi are escaped, while a solidus and multi-byte UTF-8
    // are written unchanged.
    const std::vector<FeaturesCase> cases = {
        {quellmarch::bridge::shell_features, R"(window.QuellmarchShell = { features: ["notify"] };)"},
        {{}, "window.QuellmarchShell = { features: [] };"},
        {{"notify", "call"}, R"(window.QuellmarchShell = { features: ["notify","call"] };)"},
        {{"say \"x\"", "back\\slash"}, R"(window.QuellmarchShell = { features: ["say \"x\"","back\\slash"] };)"},
        {{"a/b", "\xC3\xA9t\xC3\xA9"}, "window.QuellmarchShell = { features: [\"a/b\",\"\xC3\xA9t\xC3\xA9\"] };"},
    };
    for (const auto& c : cases) EXPECT_EQ(features_script(c.names), c.script);
    // 50 is the length of the first case's script, so this also fixes shell_features to the single
    // name "notify".
    EXPECT_EQ(features_script(quellmarch::bridge::shell_features).size(), 50u);
}

TEST(BridgeScript, IsTheFixedTwelveLineText) {
    // Written out once more, line by line, so that any change to the script shows.
    constexpr std::string_view expected = R"JS(
(function () {
  var SHELL_EVENT = "quellmarch:shell-message";
  window.QuellmarchNative = {
    postMessage: function (json) { window.__HOST__.event.emit("shell://to-native", json); }
  };
  window.__HOST__.event.listen("shell://to-web", function (e) {
    if (typeof e.payload === "string") {
      window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: e.payload }));
    }
  });
})();
)JS";
    EXPECT_EQ(BRIDGE_SCRIPT, expected);
    // Twelve line feeds: the one that opens the raw literal, plus one after each of the eleven
    // code lines.
    EXPECT_EQ(std::count(BRIDGE_SCRIPT.begin(), BRIDGE_SCRIPT.end(), '\n'), 12);
    EXPECT_TRUE(BRIDGE_SCRIPT.starts_with("\n(function () {\n"));
    EXPECT_TRUE(BRIDGE_SCRIPT.ends_with("\n})();\n"));
    EXPECT_EQ(BRIDGE_SCRIPT.find('\t'), std::string_view::npos);
    EXPECT_EQ(BRIDGE_SCRIPT.find('\r'), std::string_view::npos);
}

struct ListenerCase {
    std::string name;
    std::string payload;  // the compact JSON text that the platform hands over
    std::optional<std::string> title;  // the notification that follows, if any
};

class NativeMessageListenerTest : public ::testing::Test {
protected:
    // A listener registered with the application holds the application's handle:
    // the application goes only with the runtime's reset.
    void TearDown() override { InMemoryRuntime::instance().reset(); }

    // Each test starts its own application; TearDown releases it through the runtime's reset.
    platform::ApplicationHandle app_ = shell_test::start_app();
};

TEST_F(NativeMessageListenerTest, PassesOnTheTextOfExactlyOneJsonString) {
    // The title carries quotation marks, reverse solidi, a line break and non-ASCII
    // letters: the handler must see the page's text character for character.
    const std::string title = "\"quoted\" \\path\\ line\nbreak caf\xC3\xA9 \xF0\x9F\x98\x80";
    // The compact JSON object the page would send. The cases mostly wrap it once more as a JSON
    // string to form the event payload.
    const std::string message = platform::to_json_text(platform::Json{{"kind", "notify"}, {"title", title}});
    const std::vector<ListenerCase> cases = {
        {"string", platform::to_json_text(platform::Json(message)), title},
        {"string with white space", " " + platform::to_json_text(platform::Json(message)) + "\n", title},
        {"empty string", R"("")", std::nullopt},
        {"object", message, std::nullopt},
        {"number", "42", std::nullopt},
        {"null", "null", std::nullopt},
        {"array of the string", "[" + platform::to_json_text(platform::Json(message)) + "]", std::nullopt},
        {"malformed", R"("{\"kind\":\"notify\",\"title\":\"x\"})", std::nullopt},
        {"string and more", platform::to_json_text(platform::Json(message)) + R"( "x")", std::nullopt},
    };
    for (const auto& c : cases) {
        // The check for exactly one notification in the second case, after the first case has
        // notified, shows that starting an application clears earlier notifications.
        app_ = shell_test::start_app();
        NativeMessageListener listener(app_);
        listener(platform::Event{c.payload, 1});
        auto notifications = InMemoryRuntime::instance().notifications();
        if (c.title) {
            ASSERT_EQ(notifications.size(), 1u) << c.name;
            EXPECT_EQ(notifications[0].title, c.title) << c.name;
        } else {
            EXPECT_TRUE(notifications.empty()) << c.name;
            EXPECT_TRUE(InMemoryRuntime::instance().opened_urls().empty()) << c.name;
        }
    }
}

TEST_F(NativeMessageListenerTest, HearsTheEventOnTheApplicationTarget) {
    (void)app_.listen_event("shell://to-native", platform::EventTarget::app(), NativeMessageListener(app_));
    // An emit as the page makes it: the message text as a string value.
    ASSERT_TRUE(app_.emit_event("shell://to-native", platform::Json(R"({"kind":"notify","title":"Hello"})")));
    // A value that is not a string reaches the listener too, and is dropped.
    ASSERT_TRUE(app_.emit_event("shell://to-native", platform::Json{{"kind", "notify"}, {"title", "Object"}}));
    // A null payload is also dropped, so of the three emits only the string one produces a
    // notification.
    ASSERT_TRUE(app_.emit_event("shell://to-native", platform::Json()));
    auto notifications = InMemoryRuntime::instance().notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].title, "Hello");
}

TEST_F(NativeMessageListenerTest, OneShotCallHandlesTheEventThenGivesUpItsHandle) {
    // Counts the owners of the application's shared state; building a listener adds exactly one.
    const long before = app_.state().use_count();
    NativeMessageListener listener(app_);
    EXPECT_EQ(app_.state().use_count(), before + 1);
    // Calling the listener as an rvalue is the one-shot form. It handles the event and then
    // releases its handle, so the count drops back.
    std::move(listener)(platform::Event{R"("{\"kind\":\"notify\",\"title\":\"Once\"}")", 1});
    EXPECT_EQ(app_.state().use_count(), before);
    ASSERT_EQ(InMemoryRuntime::instance().notifications().size(), 1u);
    EXPECT_EQ(InMemoryRuntime::instance().notifications()[0].title, "Once");
}

}  // namespace
