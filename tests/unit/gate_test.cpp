#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "config/permission_tables.hpp"
#include "platform/testing/in_memory.hpp"
#include "support/granted_commands.hpp"

namespace {

using platform::CallerContext;
using platform::GateDecision;
using Kind = GateDecision::Kind;

const platform::PermissionAuthority& authority() {
    static const platform::AppContext context = quellmarch::config::build_app_context(quellmarch::config::asset_table());
    return *context.authority;
}

CallerContext caller_at(std::optional<std::string_view> url) {
    if (!url) return CallerContext::local();
    auto parsed = platform::parse_url(*url);
    EXPECT_TRUE(parsed) << *url;
    return CallerContext::remote(parsed ? *parsed : platform::Url{});
}

struct GateCase {
    std::string_view command;
    std::optional<std::string_view> url;  // none: a page of the platform's own asset origin
    Kind expected;
    std::size_t grants = 0;  // admitting grants
    std::string_view window = "main";
    std::optional<std::string_view> webview = std::nullopt;  // the window's label unless given
};

constexpr std::nullopt_t kLocal = std::nullopt;

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::Admitted: return "admitted";
        case Kind::PassedUntested: return "passed untested";
        case Kind::Refused: return "refused";
    }
    return "?";
}

TEST(PermissionGate, JudgesEachCallByItsCommandOriginAndLabels) {
    const std::vector<GateCase> cases = {
        // The default web application origin: every path, query and fragment.
        {"plugin:event|emit", "https://app.quellmarch.io", Kind::Admitted, 2},
        {"plugin:event|emit", "https://app.quellmarch.io/", Kind::Admitted, 2},
        {"plugin:event|emit", "https://app.quellmarch.io/inbox/42?tab=all&q=a%20b#message-7", Kind::Admitted, 2},
        {"plugin:event|emit", "https://app.quellmarch.io/?#", Kind::Admitted, 2},
        {"plugin:event|emit", "https://app.quellmarch.io:443/settings", Kind::Admitted, 2},
        {"plugin:event|emit", "https://APP.Quellmarch.IO/", Kind::Admitted, 2},
        {"plugin:app|version", "https://app.quellmarch.io/x", Kind::Admitted, 1},
        {"plugin:window|show", "https://app.quellmarch.io/", Kind::Admitted, 1},
        {"plugin:window|set_focus", "https://app.quellmarch.io/", Kind::Admitted, 1},
        {"plugin:deep-link|get_current", "https://app.quellmarch.io/", Kind::Admitted, 1},
        {"plugin:notification|notify", "https://app.quellmarch.io/", Kind::Admitted, 1},
        // Not that origin: another scheme, port or host.
        {"plugin:event|emit", "http://app.quellmarch.io/", Kind::Refused},
        {"plugin:app|version", "http://app.quellmarch.io", Kind::Refused},
        {"plugin:event|emit", "https://app.quellmarch.io:8443/", Kind::Refused},
        {"plugin:event|emit", "https://quellmarch.io/", Kind::Refused},
        {"plugin:event|emit", "https://evil.app.quellmarch.io/", Kind::Refused},
        {"plugin:event|emit", "https://app.quellmarch.io.evil.example/", Kind::Refused},
        // The development server: only http://localhost:3000.
        {"plugin:event|listen", "http://localhost:3000", Kind::Admitted, 2},
        {"plugin:event|listen", "http://localhost:3000/", Kind::Admitted, 2},
        {"plugin:event|listen", "http://localhost:3000/dev/page?x=1#top", Kind::Admitted, 2},
        {"plugin:app|name", "http://localhost:3000/", Kind::Admitted, 1},
        {"plugin:event|listen", "http://localhost:3001/", Kind::Refused},
        {"plugin:event|listen", "https://localhost:3000/", Kind::Refused},
        {"plugin:event|listen", "http://127.0.0.1:3000/", Kind::Refused},
        {"plugin:event|listen", "http://[::1]:3000/", Kind::Refused},
        {"plugin:event|listen", "http://localhost/", Kind::Refused},
        // The platform's own pages.
        {"plugin:event|emit", kLocal, Kind::Admitted, 2},
        {"plugin:app|version", kLocal, Kind::Admitted, 1},
        {"plugin:window|title", kLocal, Kind::Admitted, 1},
        // Only the window labelled exactly "main"; the web-view label grants nothing here.
        {"plugin:event|emit", kLocal, Kind::Refused, 0, "Main"},
        {"plugin:event|emit", kLocal, Kind::Refused, 0, "main2"},
        {"plugin:event|emit", kLocal, Kind::Refused, 0, ""},
        {"plugin:event|emit", "https://app.quellmarch.io/", Kind::Refused, 0, "Main"},
        {"plugin:event|emit", "http://localhost:3000/", Kind::Refused, 0, "main2"},
        {"plugin:event|emit", "https://app.quellmarch.io/", Kind::Refused, 0, "settings", "main"},
        {"plugin:event|emit", "https://app.quellmarch.io/", Kind::Admitted, 2, "main", "inner"},
        // The opener is granted to nobody.
        {"plugin:opener|open_url", "https://app.quellmarch.io/", Kind::Refused},
        {"plugin:opener|open_url", "http://localhost:3000/", Kind::Refused},
        {"plugin:opener|open_url", kLocal, Kind::Refused},
        // Commands outside the table, also from granted callers.
        {"plugin:window|close", "https://app.quellmarch.io/", Kind::Refused},
        {"plugin:window|set_title", "https://app.quellmarch.io/", Kind::Refused},
        {"plugin:window|close", kLocal, Kind::Refused},
        {"plugin:webview|create_webview_window", kLocal, Kind::Refused},
        // Keys match byte for byte.
        {"plugin:event|Emit", "https://app.quellmarch.io/", Kind::Refused},
        {"Plugin:event|emit", "https://app.quellmarch.io/", Kind::Refused},
        {"plugin:event|emit ", "https://app.quellmarch.io/", Kind::Refused},
        {" plugin:event|emit", "https://app.quellmarch.io/", Kind::Refused},
        {"plugin:core:event|emit", "https://app.quellmarch.io/", Kind::Refused},
        // The application's own commands: untested for local pages, refused for remote ones.
        {"greet", kLocal, Kind::PassedUntested},
        {"greet", kLocal, Kind::PassedUntested, 0, "Main"},
        {"greet", "https://app.quellmarch.io/", Kind::Refused},
        {"greet", "http://localhost:3000/", Kind::Refused},
    };
    for (const auto& c : cases) {
        const CallerContext caller = caller_at(c.url);
        const platform::PageCall call{c.command, c.window, c.webview.value_or(c.window), caller};
        const std::string what =
            std::string(c.command) + " from " + std::string(c.url.value_or("<local>")) + " in " + std::string(c.window);

        const GateDecision decision = authority().judge(call);
        EXPECT_EQ(kind_name(decision.kind), kind_name(c.expected)) << what;
        EXPECT_EQ(decision.grants.size(), c.grants) << what;
        if (c.command.starts_with("plugin:")) {
            EXPECT_EQ(authority().check_page_call(call).has_value(), c.expected == Kind::Admitted) << what;
        }
    }
}

// Every command text that a table could plausibly hold or a page could try: the
// listed keys, every command of every manifest under its key, the keys that the
// table holds, and near misses of each.
std::set<std::string> candidate_commands() {
    std::set<std::string> candidates;
    for (const std::string& key : test_support::granted_command_keys()) candidates.insert(key);
    for (const auto& [manifest_key, manifest] : authority().manifests())
        for (const auto& [id, entry] : manifest.permissions) {
            for (const std::string& command : entry.commands_allowed)
                candidates.insert(quellmarch::config::command_key(manifest_key, command));
            for (const std::string& command : entry.commands_denied)
                candidates.insert(quellmarch::config::command_key(manifest_key, command));
        }
    for (const auto& [key, grants] : authority().resolved().command_grants) candidates.insert(key);
    std::set<std::string> near_misses;
    for (const std::string& key : candidates) {
        std::string upper = key;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c == 'e' ? 'E' : c; });
        near_misses.insert(upper);
        near_misses.insert(key + " ");
        near_misses.insert(key + "\n");
        near_misses.insert(key + std::string(1, '\0'));
        near_misses.insert(key.substr(0, key.size() - 1));
        near_misses.insert(key.substr(std::string_view("plugin:").size()));
    }
    candidates.merge(near_misses);
    for (const char* other : {"", "plugin:", "plugin:event|", "greet", "plugin:core:event|emit", "plugin:event:emit"})
        candidates.insert(other);
    return candidates;
}

std::set<std::string> admitted_commands(const CallerContext& caller, std::string_view window,
                                        std::string_view webview) {
    std::set<std::string> admitted;
    for (const std::string& command : candidate_commands()) {
        const platform::PageCall call{command, window, webview, caller};
        if (authority().judge(call).kind == Kind::Admitted) admitted.insert(command);
    }
    return admitted;
}

// What a page can do, held against the list: exactly the listed commands are
// admitted for window "main" on every granted origin, and nothing anywhere else.
TEST(PermissionGate, AdmitsExactlyTheListedCommandsOnGrantedOriginsOfWindowMain) {
    const std::set<std::string> listed(test_support::granted_command_keys().begin(),
                                       test_support::granted_command_keys().end());
    ASSERT_EQ(listed.size(), 111u);
    struct Case {
        std::optional<std::string_view> url;
        std::string_view window;
        std::string_view webview;
        bool granted;
    };
    const std::vector<Case> cases = {
        {kLocal, "main", "main", true},
        {"https://app.quellmarch.io/", "main", "main", true},
        {"https://app.quellmarch.io/inbox?x=1#y", "main", "main", true},
        {"http://localhost:3000/", "main", "main", true},
        {"http://localhost:3000/dev#top", "main", "other", true},
        {"http://app.quellmarch.io/", "main", "main", false},
        {"https://app.quellmarch.io:8443/", "main", "main", false},
        {"http://localhost:3001/", "main", "main", false},
        {"http://127.0.0.1:3000/", "main", "main", false},
        {"https://example.org/", "main", "main", false},
        {kLocal, "Main", "Main", false},
        {kLocal, "main2", "main", false},
        {"https://app.quellmarch.io/", "settings", "main", false},
    };
    for (const Case& c : cases) {
        std::set<std::string> admitted = admitted_commands(caller_at(c.url), c.window, c.webview);
        std::string what = std::string(c.url.value_or("<local>")) + " in " + std::string(c.window);
        if (c.granted) {
            EXPECT_EQ(admitted, listed) << what;
        } else {
            EXPECT_TRUE(admitted.empty()) << what << ": " << admitted.size() << " admitted";
        }
    }
}

TEST(PermissionGate, AdmittingGrantsComeInTableOrder) {
    const auto& grants = authority().resolved().command_grants.at("plugin:event|emit");
    ASSERT_EQ(grants.size(), 6u);
    struct Case {
        std::optional<std::string_view> url;
        std::vector<std::size_t> positions;
    };
    const std::vector<Case> cases = {
        {kLocal, {0, 3}},
        {"https://app.quellmarch.io/", {1, 4}},
        {"http://localhost:3000/", {2, 5}},
    };
    for (const auto& c : cases) {
        const CallerContext caller = caller_at(c.url);
        auto admitted = authority().check_page_call({"plugin:event|emit", "main", "main", caller});
        ASSERT_TRUE(admitted) << c.url.value_or("<local>");
        std::vector<std::size_t> positions;
        for (const auto* grant : *admitted) positions.push_back(static_cast<std::size_t>(grant - grants.data()));
        EXPECT_EQ(positions, c.positions) << c.url.value_or("<local>");
    }
}

TEST(PermissionGate, RefusalText) {
    EXPECT_EQ(platform::acl_refusal_text("plugin:opener|open_url"), "Command plugin:opener|open_url not allowed by ACL");
}

// --- The whole road: a page of window "main" calls through the runtime --------------------

class PageCalls : public ::testing::Test {
protected:
    void SetUp() override {
        runtime().reset();
        auto builder = platform::new_app_builder();
        builder.set_setup_hook([](platform::ApplicationHandle& app) -> platform::Status {
            for (const char* label : {"main", "main2"}) {
                auto url = platform::parse_url("https://app.quellmarch.io/");
                if (!url) return url.error();
                auto window = app.new_window_builder(label, *url).build_window();
                if (!window) return window.error();
            }
            return {};
        });
        ASSERT_TRUE(runtime().start(std::move(builder),
                                    quellmarch::config::build_app_context(quellmarch::config::asset_table())));
        ASSERT_TRUE(runtime().app());
    }
    void TearDown() override { runtime().reset(); }

    static platform::testing::InMemoryRuntime& runtime() { return platform::testing::InMemoryRuntime::instance(); }
    static CallerContext web() { return caller_at("https://app.quellmarch.io/inbox?x=1#y"); }
    static CallerContext dev() { return caller_at("http://localhost:3000/"); }
    static platform::Result<platform::Json> call(std::string_view command, const platform::Json& args,
                                                 const CallerContext& caller, std::string_view window = "main") {
        return runtime().page(window).invoke_as(command, args, caller);
    }
};

TEST_F(PageCalls, RefusedCallsAnswerWithTheAclText) {
    struct Case {
        std::string_view command;
        CallerContext caller;
        std::string_view window;
    };
    const std::vector<Case> cases = {
        {"plugin:opener|open_url", web(), "main"},
        {"plugin:opener|open_url", dev(), "main"},
        {"plugin:opener|open_url", CallerContext::local(), "main"},
        {"plugin:window|close", web(), "main"},
        {"plugin:window|set_title", CallerContext::local(), "main"},
        {"plugin:event|emit", web(), "main2"},
        {"plugin:app|version", caller_at("http://app.quellmarch.io/"), "main"},
        {"plugin:app|version", caller_at("http://localhost:3001/"), "main"},
        {"greet", web(), "main"},
    };
    for (const auto& c : cases) {
        auto result = call(c.command, {{"url", "https://example.org/"}, {"event", "probe"}}, c.caller, c.window);
        ASSERT_FALSE(result) << c.command;
        EXPECT_EQ(result.error().message, "Command " + std::string(c.command) + " not allowed by ACL");
    }
    EXPECT_TRUE(runtime().opened_urls().empty());
    EXPECT_EQ(runtime().window_record("main")->closed, false);
}

TEST_F(PageCalls, AdmittedCallsReachTheirCommand) {
    auto version = call("plugin:app|version", {}, web());
    ASSERT_TRUE(version) << version.error().message;
    EXPECT_EQ(*version, "0.1.6");
    auto identifier = call("plugin:app|identifier", {}, CallerContext::local());
    ASSERT_TRUE(identifier) << identifier.error().message;
    EXPECT_EQ(*identifier, "com.dovrantel.quellmarch");
    auto name = call("plugin:app|name", {}, dev());
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(*name, "Quellmarch");
}

TEST_F(PageCalls, ApplicationCommandsOfLocalPagesGoToTheApplicationsHandler) {
    auto local = call("greet", {{"name", "x"}}, CallerContext::local());
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message, "unknown command greet");
    auto remote = call("greet", {{"name", "x"}}, dev());
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().message, "Command greet not allowed by ACL");
}

TEST_F(PageCalls, EachEventCommandRunsOnceThoughGrantedTwice) {
    auto app = *runtime().app();
    std::atomic<int> heard{0};
    ASSERT_TRUE(app.listen_event("probe", platform::EventTarget::any(), [&](platform::Event) { ++heard; }));

    for (const auto& caller : {web(), dev(), CallerContext::local()}) {
        heard = 0;
        ASSERT_TRUE(call("plugin:event|emit", {{"event", "probe"}, {"payload", 1}}, caller));
        EXPECT_EQ(heard, 1);
        ASSERT_TRUE(call("plugin:event|emit_to", {{"event", "probe"}, {"target", {{"kind", "Any"}}}, {"payload", 2}},
                         caller));
        EXPECT_EQ(heard, 2);
    }

    auto id = call("plugin:event|listen", {{"event", "to-page"}, {"target", {{"kind", "Any"}}}, {"handler", 7u}}, web());
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(app.emit_event("to-page", "hello"));
    auto deliveries = runtime().page("main").deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].handler_id, 7u);

    ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "to-page"}, {"eventId", *id}}, web()));
    ASSERT_TRUE(app.emit_event("to-page", "again"));
    EXPECT_EQ(runtime().page("main").deliveries().size(), 1u);
}

}  // namespace
