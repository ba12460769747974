// The Linux runtime's internal page bridge, run in JavaScriptCore with a
// stand-in for the web view's script-message channel.
#include <gtest/gtest.h>

#include "gtk_page_scripts.hpp"
#include "js_context.hpp"

namespace {

// The channel's stand-in keeps each posted call and lets the test answer it.
constexpr const char* kChannel = R"JS(
globalThis.window = globalThis;
globalThis.crypto = { getRandomValues: function (words) {
  for (var i = 0; i < words.length; i++) words[i] = Math.floor(Math.random() * 4294967296);
  return words;
} };
var posts = [];
var answers = [];
var log = [];
window.webkit = { messageHandlers: { hostIpc: { postMessage: function (text) {
  posts.push(JSON.parse(text));
  return new Promise(function (resolve, reject) { answers.push({ resolve: resolve, reject: reject }); });
} } } };
true;
)JS";

class HostInternals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(js.run(kChannel), "true");
        ASSERT_EQ(js.run(platform::gtk::HOST_INTERNALS_SCRIPT), "undefined");
    }
    JsContext js;
};

TEST_F(HostInternals, CallsWaitForTheDocumentTokenAndGoOutInOrder) {
    js.run(R"(
        __HOST_INTERNALS__.invoke("plugin:app|version");
        __HOST_INTERNALS__.invoke("plugin:event|emit", { event: "e", payload: "x" });
    )");
    EXPECT_EQ(js.run("posts.length"), "0");
    js.run(R"(__HOST_INTERNALS__.start("t0ken");)");
    EXPECT_EQ(js.run("posts"),
              R"([{"token":"t0ken","cmd":"plugin:app|version","args":{}},)"
              R"({"token":"t0ken","cmd":"plugin:event|emit","args":{"event":"e","payload":"x"}}])");
    // Later calls go out at once.
    js.run(R"(__HOST_INTERNALS__.invoke("plugin:app|name");)");
    EXPECT_EQ(js.run("posts[2].cmd"), R"("plugin:app|name")");
}

TEST_F(HostInternals, AnswersDeliverTheirEventsBeforeTheCallSettles) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        var first = __HOST_INTERNALS__.transformCallback(function (e) { log.push("first " + e.payload); });
        var second = __HOST_INTERNALS__.transformCallback(function (e) { log.push("second " + e.payload); });
        __HOST_INTERNALS__.invoke("plugin:event|emit", {}).then(function (value) { log.push("settled " + value); });
        answers[0].resolve(JSON.stringify([null, [[first, { payload: 1 }], [second, { payload: 2 }], [12345, {}]]]));
    )");
    EXPECT_EQ(js.run("log"), R"(["first 1","second 2","settled null"])");
}

TEST_F(HostInternals, ARefusalRejectsWithItsText) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        __HOST_INTERNALS__.invoke("plugin:opener|open_url", {}).catch(function (text) { log.push(text); });
        answers[0].reject(new Error("Command plugin:opener|open_url not allowed by ACL"));
    )");
    EXPECT_EQ(js.run("log"), R"(["Command plugin:opener|open_url not allowed by ACL"])");
}

TEST_F(HostInternals, CallbackIdsAreDistinctWholeNumbersExactInJson) {
    EXPECT_EQ(js.run(R"(
        (function () {
          var seen = new Set();
          for (var i = 0; i < 2000; i++) {
            var id = __HOST_INTERNALS__.transformCallback(function () {});
            if (!Number.isSafeInteger(id) || id < 0 || seen.has(id)) return false;
            seen.add(id);
          }
          return true;
        })()
    )"),
              "true");
}

TEST_F(HostInternals, OnceCallbacksHearOneDeliveryAndUnknownIdsNone) {
    js.run(R"(
        var once = __HOST_INTERNALS__.transformCallback(function (v) { log.push("once " + v); }, true);
        var many = __HOST_INTERNALS__.transformCallback(function (v) { log.push("many " + v); });
        __HOST_INTERNALS__.deliver(once, 1);
        __HOST_INTERNALS__.deliver(once, 2);
        __HOST_INTERNALS__.deliver(many, 3);
        __HOST_INTERNALS__.unregisterCallback(many);
        __HOST_INTERNALS__.deliver(many, 4);
        __HOST_INTERNALS__.deliver(7, 5);
    )");
    EXPECT_EQ(js.run("log"), R"(["once 1","many 3"])");
}

TEST_F(HostInternals, TheBridgeCannotBeReplaced) {
    js.run(R"(
        try { window.__HOST_INTERNALS__ = {}; } catch (e) {}
        try { window.__HOST_INTERNALS__.invoke = null; } catch (e) {}
    )");
    EXPECT_EQ(js.run("typeof window.__HOST_INTERNALS__.invoke"), R"("function")");
    // A second run of the script keeps the first bridge.
    js.run("var before = window.__HOST_INTERNALS__;");
    js.run(platform::gtk::HOST_INTERNALS_SCRIPT);
    EXPECT_EQ(js.run("window.__HOST_INTERNALS__ === before"), "true");
}

}  // namespace
