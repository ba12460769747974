/*
 * Drives handle_native_message with page messages and checks their effects through the in-memory
 * runtime and the shell's log. The PageMessages fixture starts an app and opens its main window,
 * and send returns only the log entries that one message produced. The notify tests cover how the
 * title and body are cut, how the sound is chosen, and the attention request for calls. Further
 * tests cover which external links are handed to the system, and show that screen-share-mode
 * messages do nothing. Notifications and opened links accumulate in the shared runtime instance,
 * so checks compare counts or whole lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell_test_support.hpp"
#include "src/bridge/native_messages.hpp"

namespace {

using platform::NotificationData;
using platform::testing::Fault;
using platform::testing::InMemoryRuntime;
using quellmarch::bridge::handle_native_message;
using quellmarch::bridge::is_allowed_external_url;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Only an exact, whole entry counts as a match; prefixes and substrings do not.
bool logged(const std::vector<std::string>& log, std::string_view entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

class PageMessages : public ::testing::Test {
protected:
    // app_ is initialised by its member initialiser before this body runs, so the window opens on
    // a started app.
    PageMessages() { shell_test::open_main_window(app_); }

    // Marking the log before the call and reading from the mark afterwards leaves out entries from
    // earlier messages and from the fixture's own setup.
    std::vector<std::string> send(std::string_view text) {
        std::size_t mark = shell_test::log_mark();
        handle_native_message(app_, text);
        return shell_test::log_since(mark);
    }

    platform::ApplicationHandle app_ = shell_test::start_app();
};

// An empty shown means no notification may appear. attention says whether "attention main
// critical" must be logged.
struct NotifyCase {
    std::string name;
    std::string message;
    std::optional<NotificationData> shown;
    bool attention = false;
};

NotificationData notification(std::string title, std::string body, std::optional<std::string> sound = std::nullopt) {
    return NotificationData{std::move(title), std::move(body), std::move(sound)};
}

TEST_F(PageMessages, NotifyCutsChoosesTheSoundAndAsksAttentionForACall) {
    const std::string a120 = repeat("a", 120);
    const std::string b300 = repeat("b", 300);
    // Four UTF-8 bytes here, or a twelve-character surrogate-pair escape in JSON. The cases with
    // 120 of these expect all of them kept, so the limit counts characters, not bytes.
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600, outside the BMP
    const std::string grin_escaped = R"(\ud83d\ude00)";
    // With 119 "a"s before it, the "e" is the 120th character and the accent the 121st. The
    // expected title keeps the bare "e", so the cut falls inside the sequence.
    const std::string accent_e = "e\xCC\x81";  // "e" and a combining acute accent
    const std::vector<NotifyCase> cases = {
        {"plain", R"({"kind":"notify","title":"Hi","body":"There"})", notification("Hi", "There")},
        {"title of 120", R"({"kind":"notify","title":")" + a120 + R"("})", notification(a120, "")},
        {"title of 121", R"({"kind":"notify","title":")" + a120 + R"(z"})", notification(a120, "")},
        {"body of 300", R"({"kind":"notify","title":"t","body":")" + b300 + R"("})", notification("t", b300)},
        {"body of 301", R"({"kind":"notify","title":"t","body":")" + b300 + R"(z"})", notification("t", b300)},
        {"120 outside the BMP as escapes",
         R"({"kind":"notify","title":")" + repeat(grin_escaped, 120) + R"("})", notification(repeat(grin, 120), "")},
        {"121 outside the BMP as escapes",
         R"({"kind":"notify","title":")" + repeat(grin_escaped, 121) + R"("})", notification(repeat(grin, 120), "")},
        {"a cut splits a combining sequence",
         R"({"kind":"notify","title":")" + repeat("a", 119) + accent_e + R"("})", notification(repeat("a", 119) + "e", "")},
        {"blank title", R"({"kind":"notify","title":" "})", notification(" ", "")},
        {"empty title", R"({"kind":"notify","title":"","sound":"call"})", std::nullopt},
        {"no title", R"({"kind":"notify","body":"b"})", std::nullopt},
        {"title a number", R"({"kind":"notify","title":7})", std::nullopt},
        {"title null", R"({"kind":"notify","title":null})", std::nullopt},
        {"body a number", R"({"kind":"notify","title":"t","body":5})", notification("t", "")},
        {"body an object", R"({"kind":"notify","title":"t","body":{"x":"y"}})", notification("t", "")},
        {"sound message", R"({"kind":"notify","title":"t","sound":"message"})", notification("t", "", "IM")},
        {"sound call", R"({"kind":"notify","title":"t","sound":"call"})", notification("t", "", "Call"), true},
        {"sound none", R"({"kind":"notify","title":"t","sound":"none"})", notification("t", "")},
        {"sound a number", R"({"kind":"notify","title":"t","sound":1})", notification("t", "")},
        {"sound Call", R"({"kind":"notify","title":"t","sound":"Call"})", notification("t", "")},
        {"sound MESSAGE", R"({"kind":"notify","title":"t","sound":"MESSAGE"})", notification("t", "")},
        {"sound with a blank", R"({"kind":"notify","title":"t","sound":"call "})", notification("t", "")},
        {"sound IM", R"({"kind":"notify","title":"t","sound":"IM"})", notification("t", "")},
        {"kind Notify", R"({"kind":"Notify","title":"t"})", std::nullopt},
        {"kind with a leading blank", R"({"kind":" notify","title":"t"})", std::nullopt},
        {"kind with a trailing blank", R"({"kind":"notify ","title":"t"})", std::nullopt},
        {"kind a number", R"({"kind":1,"title":"t"})", std::nullopt},
        {"no kind", R"({"title":"t"})", std::nullopt},
        {"an array", R"([{"kind":"notify","title":"t"}])", std::nullopt},
        {"a string", R"("notify")", std::nullopt},
        {"empty text", "", std::nullopt},
        {"garbage after the value", R"({"kind":"notify","title":"t"} x)", std::nullopt},
        {"a second value after it", R"({"kind":"notify","title":"t"}{})", std::nullopt},
        {"byte-order mark before it", "\xEF\xBB\xBF" R"({"kind":"notify","title":"t"})", std::nullopt},
        {"white space around it", " \t\r\n" R"({"kind":"notify","title":"t"})" "\n ", notification("t", "")},
        {"extra members ignored", R"({"kind":"notify","title":"t","url":"https://example.com","mode":1})",
         notification("t", "")},
    };
    // Notifications pile up across cases in the one runtime instance, so each case compares
    // against the count taken just before its message.
    for (const auto& c : cases) {
        auto before = InMemoryRuntime::instance().notifications().size();
        auto log = send(c.message);
        auto notifications = InMemoryRuntime::instance().notifications();
        if (c.shown) {
            ASSERT_EQ(notifications.size(), before + 1) << c.name;
            EXPECT_EQ(notifications.back(), *c.shown) << c.name;
        } else {
            EXPECT_EQ(notifications.size(), before) << c.name;
        }
        EXPECT_EQ(logged(log, "attention main critical"), c.attention) << c.name;
        // The "extra members ignored" case carries a url member, and no notify message may open
        // it.
        EXPECT_FALSE(logged(log, "open https://example.com")) << c.name;
    }
}

// fail_next makes the next notification show fail. The log still has "notify" before the attention
// entry, and no notification is recorded.
TEST_F(PageMessages, CallAsksAttentionAfterShowingAndAlsoWhenShowingFails) {
    InMemoryRuntime::instance().fail_next(Fault::NotificationShow, "notification server gone");
    auto log = send(R"({"kind":"notify","title":"Incoming","sound":"call"})");
    EXPECT_EQ(log, (std::vector<std::string>{"notify", "attention main critical"}));
    EXPECT_TRUE(InMemoryRuntime::instance().notifications().empty());

    // Carried out when the window is not the active one.
    InMemoryRuntime::instance().set_window_state("main", true, true, false);
    send(R"({"kind":"notify","title":"Incoming","sound":"call"})");
    // Exactly one request, of kind Critical, is expected.
    EXPECT_EQ(InMemoryRuntime::instance().window_record("main")->attention_requests,
              std::vector<platform::AttentionKind>{platform::AttentionKind::Critical});
}

TEST_F(PageMessages, CallWithoutWindowShowsTheNotificationOnly) {
    // Replacing app_ with a freshly started app leaves no window, so a call message logs only
    // "notify" and asks for no attention.
    app_ = shell_test::start_app();  // no window this time
    auto log = send(R"({"kind":"notify","title":"Incoming","sound":"call"})");
    EXPECT_EQ(log, std::vector<std::string>{"notify"});
    ASSERT_EQ(InMemoryRuntime::instance().notifications().size(), 1u);
}

TEST_F(PageMessages, FailedAttentionRequestIsDropped) {
    // After the attention request fails, the next message is still handled, so both notifications
    // are recorded.
    InMemoryRuntime::instance().fail_next(Fault::WindowAttention, "no window manager");
    send(R"({"kind":"notify","title":"Incoming","sound":"call"})");
    send(R"({"kind":"notify","title":"Next"})");
    EXPECT_EQ(InMemoryRuntime::instance().notifications().size(), 2u);
}

struct SchemeCase {
    std::string url;
    bool allowed;
};

// The scheme must come first and match "http:", "https:" or "mailto:" regardless of case, and
// nothing needs to follow the colon. Leading white space, a missing colon and other schemes are
// refused.
TEST(ExternalUrls, SchemeTestAdmitsOnlyWebAndMailLinks) {
    const std::vector<SchemeCase> cases = {
        {"https://example.com/a", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"Http://x", true},
        {"MailTo:x", true},
        {"http:", true},
        {"https:", true},
        {"mailto:", true},
        {"", false},
        {"http", false},
        {"https", false},
        {"mailto", false},
        {" https://example.com", false},
        {"\thttps://example.com", false},
        {"tel:+491234", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"httpx://example.com", false},
        {"//example.com", false},
        {"example.com", false},
        {"\xC3\xA9https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_external_url(c.url), c.allowed) << c.url;
}

TEST_F(PageMessages, OpenExternalHandsTheLinkOnExactlyAsWritten) {
    // The URL's case and query are kept as written. The log line names no program to open it with.
    auto log = send(R"({"kind":"open-external","url":"HTTPS://Example.com/Path?Q=1"})");
    EXPECT_EQ(log, std::vector<std::string>{"open HTTPS://Example.com/Path?Q=1"});  // no program named
    send(R"({"kind":"open-external","url":"http:"})");
    send(R"({"kind":"open-external","url":"mailto:a@example.com"})");
    EXPECT_EQ(InMemoryRuntime::instance().opened_urls(),
              (std::vector<std::string>{"HTTPS://Example.com/Path?Q=1", "http:", "mailto:a@example.com"}));
}

TEST_F(PageMessages, OpenExternalDropsRefusedAndMalformedLinks) {
    const std::vector<std::string> messages = {
        R"({"kind":"open-external","url":" https://example.com"})",
        R"({"kind":"open-external","url":"tel:123"})",
        R"({"kind":"open-external","url":"file:///etc/passwd"})",
        R"x({"kind":"open-external","url":"javascript:alert(1)"})x",
        R"({"kind":"open-external","url":["https://example.com"]})",
        R"({"kind":"open-external","url":null})",
        R"({"kind":"open-external"})",
        R"({"kind":"Open-External","url":"https://example.com"})",
    };
    // A refused or malformed message must leave no log entry at all, and the kind is matched
    // case-sensitively.
    for (const auto& message : messages) EXPECT_TRUE(send(message).empty()) << message;
    EXPECT_TRUE(InMemoryRuntime::instance().opened_urls().empty());

    // A refusal by the system is dropped too; the next link still opens.
    InMemoryRuntime::instance().fail_next(Fault::OpenWithSystem, "no handler");
    send(R"({"kind":"open-external","url":"https://a.example"})");
    send(R"({"kind":"open-external","url":"https://b.example"})");
    EXPECT_EQ(InMemoryRuntime::instance().opened_urls(), std::vector<std::string>{"https://b.example"});
}

TEST_F(PageMessages, ScreenShareModeHasNoEffect) {
    // Whatever members follow, including a title and a url, the message must log nothing and show
    // no notification.
    for (std::string message : {R"({"kind":"screen-share-mode","mode":"on"})", R"({"kind":"screen-share-mode"})",
                                R"({"kind":"screen-share-mode","mode":{"a":[1]},"title":"t","url":"https://x"})"})
        EXPECT_TRUE(send(message).empty()) << message;
    EXPECT_TRUE(InMemoryRuntime::instance().notifications().empty());
}

}  // namespace
