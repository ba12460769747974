// The Linux runtime's internal page bridge, run in JavaScriptCore with a
// stand-in for the web view's script-message channel.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk_page_scripts.hpp"
#include "js_context.hpp"
#include "platform/json.hpp"
#include "platform_core/page_requests.hpp"

namespace {

// The channel's stand-in keeps each posted call and lets the test answer it.
constexpr const char* kChannel = R"JS(
globalThis.window = globalThis;
globalThis.crypto = { getRandomValues: function (words) {
  for (var i = 0; i < words.length; i++) words[i] = Math.floor(Math.random() * 4294967296);
  return words;
} };
var texts = [];
var posts = [];
var answers = [];
var log = [];
window.webkit = { messageHandlers: { hostIpc: { postMessage: function (text) {
  texts.push(text);
  posts.push(JSON.parse(text));
  return new Promise(function (resolve, reject) { answers.push({ resolve: resolve, reject: reject }); });
} } } };
true;
)JS";

// Google Test builds a new fixture for each test, so each test gets its own JsContext, and its
// posts, answers and log arrays start out empty.
class HostInternals : public ::testing::Test {
protected:
    void SetUp() override {
        // kChannel runs before the bridge so that window, crypto and the hostIpc message handler
        // already exist when HOST_INTERNALS_SCRIPT is evaluated; the trailing true in kChannel
        // makes this run yield "true".
        ASSERT_EQ(js.run(kChannel), "true");
        // The bridge script must end with no completion value, so js.run reports the text
        // "undefined".
        ASSERT_EQ(js.run(platform::gtk::HOST_INTERNALS_SCRIPT), "undefined");
    }
    // Tests read the page's state back by evaluating expressions such as posts or log; the results
    // come back as JSON text, for example "0" or a quoted string.
    JsContext js;
};

// Calls made before start() are held back; start() then posts them in call order, each stamped
// with the token, and args becomes {} when the call passes none.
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
    // After start(), invoke posts at once, so the third entry is there with no further step.
    EXPECT_EQ(js.run("posts[2].cmd"), R"("plugin:app|name")");
}

// Native code finds the token at the start of the text, before it reads anything
// else: the bridge writes it there whatever the call holds.
TEST_F(HostInternals, TheTokenStandsWhereNativeCodeLooksForIt) {
    // The token is 32 hex characters, and the wrong token tested below differs from it only in its
    // last character.
    const std::string token = "0123456789abcdef0123456789abcdef";
    js.run("__HOST_INTERNALS__.start('" + token + "');");
    // These calls try to mislead the reader of the text: a token field inside args, a payload
    // holding the quoted word token, a command whose toJSON rewrites itself, and an undefined
    // command with undefined args.
    js.run(R"(
        __HOST_INTERNALS__.invoke("plugin:app|version");
        __HOST_INTERNALS__.invoke("plugin:event|emit", { token: "not this one", event: "e", payload: "\"token\"" });
        __HOST_INTERNALS__.invoke({ toJSON: function () { return "a command that writes itself"; } }, { a: [1, { b: null }] });
        __HOST_INTERNALS__.invoke(undefined, undefined);
    )");
    ASSERT_EQ(js.run("texts.length"), "4");
    for (int i = 0; i < 4; ++i) {
        // texts keeps the raw string given to postMessage, and js.run returns it JSON-encoded, so
        // parsing the result gives back that string.
        std::optional<platform::Json> text = platform::parse_json(js.run("texts[" + std::to_string(i) + "]"));
        ASSERT_TRUE(text && text->is_string()) << i;
        const std::string& written = text->get_ref<const std::string&>();
        // A wrong token of the same length must fail, which shows the check compares up to the
        // final character.
        EXPECT_TRUE(platform::detail::check_page_request_token(written, token).ok()) << written;
        EXPECT_FALSE(platform::detail::check_page_request_token(written, "0123456789abcdef0123456789abcdee").ok());
        // The last call names no command: its token is found all the same.
        if (i < 3) {
            // Only the first three calls must parse as full requests; the fourth has no command,
            // so only its token is checked.
            EXPECT_TRUE(platform::detail::parse_page_request(written, token).ok()) << written;
        }
    }
}

// An answer is the JSON text of [status, value, deliveries], where each delivery is a [callback
// id, event] pair; the deliveries run in order before the then handler, and id 12345, which was
// never registered, is skipped.
TEST_F(HostInternals, AnswersDeliverTheirEventsBeforeTheCallSettles) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        var first = __HOST_INTERNALS__.transformCallback(function (e) { log.push("first " + e.payload); });
        var second = __HOST_INTERNALS__.transformCallback(function (e) { log.push("second " + e.payload); });
        __HOST_INTERNALS__.invoke("plugin:event|emit", {}).then(function (value) { log.push("settled " + value); });
        answers[0].resolve(JSON.stringify(["ok", null, [[first, { payload: 1 }], [second, { payload: 2 }], [12345, {}]]]));
    )");
    // The "ok" answer's null value is what the promise settles with.
    EXPECT_EQ(js.run("log"), R"(["first 1","second 2","settled null"])");
}

// With status "error", the rejection value is the second element as a string, kept whole with its
// NUL: "Command " (8) + "a" + NUL + "b" (3) + " not allowed by ACL" (19) gives 30.
TEST_F(HostInternals, AnErrorAnswerDeliversItsEventsAndRejectsWithItsWholeText) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        var heard = __HOST_INTERNALS__.transformCallback(function (e) { log.push("heard " + e.payload); });
        __HOST_INTERNALS__.invoke("plugin:event|emit", {}).then(
          function () { log.push("resolved"); },
          function (text) { log.push(typeof text + " " + text.length + " " + JSON.stringify(text)); });
        answers[0].resolve(JSON.stringify(["error", "Command a\u0000b not allowed by ACL", [[heard, { payload: 1 }]]]));
    )");
    EXPECT_EQ(js.run("log"), R"(["heard 1","string 30 \"Command a\\u0000b not allowed by ACL\""])");
}

// There are three unreadable answers: text that is not JSON, a JSON object in place of an array,
// and a bare number; each one rejects its own call.
TEST_F(HostInternals, AnAnswerThatCannotBeReadRejectsTheCall) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        for (var i = 0; i < 3; i++)
          __HOST_INTERNALS__.invoke("plugin:app|version").then(
            function (v) { log.push("resolved " + v); }, function () { log.push("rejected"); });
        answers[0].resolve("not json");
        answers[1].resolve(JSON.stringify({ ok: "0.1.6" }));
        answers[2].resolve("7");
    )");
    EXPECT_EQ(js.run("log"), R"(["rejected","rejected","rejected"])");
}

// The runtime's answers, as the native side writes them, read by the bridge: values
// and refusals alike reach the page whole, whatever characters they hold.
TEST_F(HostInternals, NativeAnswersReachThePageWhole) {
    using platform::Json;
    using namespace std::string_literals;
    // outcome is what the native side returns, deliveries is the event text passed to
    // page_answer_text (empty in every case here), and settled is what the page should see.
    struct Case {
        platform::Result<Json> outcome;
        std::string deliveries;
        std::string settled;  // what the call's promise gives, as JSON
    };
    const std::vector<Case> cases = {
        {Json("0.1.6"), "", R"({"ok":"0.1.6"})"},
        {Json(nullptr), "", R"({"ok":null})"},
        {Json{{"a", {1, "b\0c"s}}}, "", R"({"ok":{"a":[1,"b\u0000c"]}})"},
        {Json("nul \0 inside"s), "", R"({"ok":"nul \u0000 inside"})"},
        {platform::make_error("Command plugin:app|version\0evil not allowed by ACL"s), "",
         R"({"error":"Command plugin:app|version\u0000evil not allowed by ACL","length":50})"},
        {platform::make_error("invalid event name \"a\0b\n\": only letters"s), "",
         R"({"error":"invalid event name \"a\u0000b\n\": only letters","length":39})"},
        {platform::make_error("malformed page call"), "", R"({"error":"malformed page call","length":19})"},
        // Text that is not UTF-8 arrives with U+FFFD in place of each bad sequence.
        {platform::make_error("bad \xFF"), "", "{\"error\":\"bad \xEF\xBF\xBD\",\"length\":5}"},
    };
    // Each case calls start() again and makes a fresh call, so the answer goes to
    // answers[answers.length - 1], the promise this case just created.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string answer = platform::detail::page_answer_text(c.outcome, c.deliveries);
        js.run("var settled = null; __HOST_INTERNALS__.start('t');"
               "__HOST_INTERNALS__.invoke('x').then(function (v) { settled = { ok: v === undefined ? null : v }; },"
               "  function (e) { settled = { error: e, length: e.length }; });");
        // The answer is put into the script as a JSON string literal, so NULs, quotes and newlines
        // reach resolve unchanged.
        js.run("answers[answers.length - 1].resolve(" + platform::to_json_text(Json(answer)) + ");");
        // Both sides are compared as JSON text; the length field shows that a NUL or U+FFFD counts
        // as one character, for example "bad " (4) + U+FFFD gives 5.
        EXPECT_EQ(js.run("JSON.stringify(settled)"), platform::to_json_text(Json(c.settled))) << i << " " << answer;
    }
}

// When the postMessage promise itself rejects, the call rejects with the Error's message text
// rather than with the Error object.
TEST_F(HostInternals, ARefusalRejectsWithItsText) {
    js.run(R"(
        __HOST_INTERNALS__.start("t");
        __HOST_INTERNALS__.invoke("plugin:opener|open_url", {}).catch(function (text) { log.push(text); });
        answers[0].reject(new Error("Command plugin:opener|open_url not allowed by ACL"));
    )");
    EXPECT_EQ(js.run("log"), R"(["Command plugin:opener|open_url not allowed by ACL"])");
}

// All 2000 ids must be distinct, non-negative safe integers, so each one passes through JSON to
// native code and back without losing precision.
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

// Passing true as the second argument makes a callback hear a single delivery; unregisterCallback
// stops later deliveries, and delivering to id 7, which the test never registered, logs nothing.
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

// Assigning to a read-only property throws in strict code and is silently ignored otherwise, so
// each assignment is wrapped in try; the test checks only that invoke is still a function
// afterwards.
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
