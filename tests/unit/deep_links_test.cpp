#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_test_support.hpp"
#include "src/deep_links.hpp"

namespace {

using namespace std::string_literals;
using platform::testing::Fault;
using platform::testing::InMemoryRuntime;
using quellmarch::deep_link_message;
using quellmarch::forward_deep_links;
using quellmarch::on_second_instance;

// Wraps an already escaped url in the fixed framing, so each case lists only the escaped form.
std::string message_for(std::string_view escaped_url) {
    return R"({"kind":"deep-link","url":")" + std::string(escaped_url) + R"("})";
}

TEST(DeepLinkMessage, IsCompactJsonWithKindThenUrl) {
    EXPECT_EQ(deep_link_message("quellmarch://open?id=7"), R"({"kind":"deep-link","url":"quellmarch://open?id=7"})");
    // 27 characters of framing before the link, 22 of the link and 2 after it.
    EXPECT_EQ(deep_link_message("quellmarch://open?id=7").size(), 51u);
}

struct EscapeCase {
    std::string link;
    std::string escaped;  // the url member as written in the message
};

TEST(DeepLinkMessage, EscapesSoThatThePageReadsTheLinkBackExactly) {
    const std::vector<EscapeCase> cases = {
        {"quellmarch://", "quellmarch://"},
        {R"(quellmarch://say?"hi")", R"(quellmarch://say?\"hi\")"},
        {R"(quellmarch://C:\dir\file)", R"(quellmarch://C:\\dir\\file)"},
        // The reverse solidus that escapes a quotation mark is not doubled again.
        {R"(quellmarch://a\"b)", R"(quellmarch://a\\\"b)"},
        // Control characters are escaped, so the message stays valid JSON.
        {"quellmarch://a\tb\nc\rd", R"(quellmarch://a\tb\nc\rd)"},
        {"quellmarch://\x01\x1f\b\f"s, R"(quellmarch://\u0001\u001f\b\f)"},
        {"quellmarch://nul\0end"s, R"(quellmarch://nul\u0000end)"},
        // Everything else is written unchanged.
        {"quellmarch://x/y\x7f" "caf\xC3\xA9\xF0\x9F\x98\x80 <&'>", "quellmarch://x/y\x7f" "caf\xC3\xA9\xF0\x9F\x98\x80 <&'>"},
    };
    for (const auto& c : cases) {
        std::string message = deep_link_message(c.link);
        EXPECT_EQ(message, message_for(c.escaped)) << c.escaped;
        std::optional<platform::Json> read = platform::parse_json(message);
        ASSERT_TRUE(read) << c.escaped;
        EXPECT_EQ(*read, (platform::Json{{"kind", "deep-link"}, {"url", c.link}})) << c.escaped;
    }
}

struct PrefixCase {
    std::string arg;
    bool forwarded;
};

TEST(ForwardDeepLinks, ForwardsOnlyArgumentsThatBeginWithTheExactPrefix) {
    const std::vector<PrefixCase> cases = {
        {"quellmarch://", true},
        {"quellmarch://open?id=7", true},
        {"quellmarch:///x", true},
        {"Quellmarch://x", false},
        {"QUELLMARCH://x", false},
        {"quellmarch:/x", false},
        {"quellmarch:x", false},
        {"quellmarch:/", false},
        {"quellmarch", false},
        {"", false},
        {" quellmarch://x", false},
        {"open quellmarch://x", false},
        {"--url=quellmarch://x", false},
        {"/usr/bin/quellmarch-desktop", false},
    };
    for (const auto& c : cases) {
        platform::ApplicationHandle app = shell_test::start_app();
        shell_test::ToWebMessages heard(app);
        forward_deep_links(app, {c.arg});
        std::vector<std::string> expected;
        if (c.forwarded) expected.push_back(deep_link_message(c.arg));
        EXPECT_EQ(heard.texts(), expected) << c.arg;
    }
}

TEST(ForwardDeepLinks, SendsOneMessagePerLinkInOrder) {
    platform::ApplicationHandle app = shell_test::start_app();
    shell_test::ToWebMessages heard(app);
    // The program path at the front is skipped only because it lacks the prefix. A repeated link
    // is sent once for each time it appears.
    forward_deep_links(app, {"/usr/bin/quellmarch-desktop", "quellmarch://b", "--flag", "quellmarch://a", "quellmarch://b"});
    EXPECT_EQ(heard.texts(), (std::vector<std::string>{message_for("quellmarch://b"), message_for("quellmarch://a"),
                                                        message_for("quellmarch://b")}));
}

class SecondInstance : public ::testing::Test {
protected:
    // Returns only the log entries recorded during this call, taken from the mark set before it.
    std::vector<std::string> launch(std::vector<std::string> args) {
        std::size_t mark = shell_test::log_mark();
        on_second_instance(app_, std::move(args), "/home/someone");
        return shell_test::log_since(mark);
    }

    platform::ApplicationHandle app_ = shell_test::start_app();
    // Declared after app_, so member initialisation order builds it from the started application.
    shell_test::ToWebMessages heard_{app_};
};

TEST_F(SecondInstance, ShowsThenFocusesTheWindowThenForwardsTheLinks) {
    shell_test::open_main_window(app_);
    InMemoryRuntime::instance().set_window_state("main", false, false, false);
    auto log = launch({"quellmarch-desktop", "quellmarch://a", "quellmarch://b"});
    // Show and focus come before any emit, so the links reach the page after the window has been
    // brought forward.
    EXPECT_EQ(log, (std::vector<std::string>{"show main", "focus main", "emit shell://to-web", "emit shell://to-web"}));
    EXPECT_EQ(heard_.texts(), (std::vector<std::string>{message_for("quellmarch://a"), message_for("quellmarch://b")}));
    auto window = InMemoryRuntime::instance().window_record("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
}

TEST_F(SecondInstance, WithoutLinksStillBringsTheWindowForward) {
    shell_test::open_main_window(app_);
    EXPECT_EQ(launch({"quellmarch-desktop"}), (std::vector<std::string>{"show main", "focus main"}));
    EXPECT_TRUE(heard_.texts().empty());
}

TEST_F(SecondInstance, MinimisedWindowStaysMinimised) {
    shell_test::open_main_window(app_);
    InMemoryRuntime::instance().set_window_state("main", true, true, false);
    launch({"quellmarch-desktop", "quellmarch://x"});
    auto window = InMemoryRuntime::instance().window_record("main");
    // The call does not restore a minimised window, and the window ends up unfocused, yet the link
    // is still forwarded.
    EXPECT_TRUE(window->minimized);
    EXPECT_FALSE(window->focused);
    EXPECT_EQ(heard_.texts(), std::vector<std::string>{message_for("quellmarch://x")});
}

TEST_F(SecondInstance, FocusesAlsoWhenShowingFails) {
    shell_test::open_main_window(app_);
    // Queues one failure each for the next show and the next focus. Neither stops the call: focus
    // is still tried after show fails, and the link is still sent.
    InMemoryRuntime::instance().fail_next(Fault::WindowShow, "cannot show");
    InMemoryRuntime::instance().fail_next(Fault::WindowFocus, "cannot focus");
    auto log = launch({"quellmarch-desktop", "quellmarch://x"});
    EXPECT_EQ(log, (std::vector<std::string>{"show main", "focus main", "emit shell://to-web"}));
    EXPECT_EQ(heard_.texts(), std::vector<std::string>{message_for("quellmarch://x")});
}

TEST_F(SecondInstance, WithoutWindowOnlyForwardsTheLinks) {
    // No window was opened, so nothing is shown or focused, and only the emit is logged.
    auto log = launch({"quellmarch-desktop", "quellmarch://x"});
    EXPECT_EQ(log, std::vector<std::string>{"emit shell://to-web"});
    EXPECT_EQ(heard_.texts(), std::vector<std::string>{message_for("quellmarch://x")});
}

}  // namespace
