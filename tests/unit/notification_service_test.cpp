// The notification service's and the application's page commands on the
// in-memory runtime, with the program's real permission tables: the bookkeeping
// of notifications on the desktop and held ones, channels, action types and
// listeners, the argument errors, and the times at which schedules fire.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/testing/in_memory.hpp"
#include "platform_core/notification_options.hpp"
#include "platform_core/state.hpp"
#include "shell_test_support.hpp"

namespace {

using platform::Json;
using platform::NotificationAction;
using platform::NotificationData;
using platform::NotificationUrgency;
using platform::detail::WallTime;
using platform::testing::InMemoryRuntime;
using namespace std::chrono_literals;

// The process's time zone for one test (local times of schedules follow it).
class ScopedTimeZone {
public:
    // Saves TZ only when it is set, then calls tzset so the C library reads the new zone; without
    // tzset, local-time conversions in the code under test could keep using the zone from before.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved zone, or unsets TZ when none was set before, so one test's zone does not
    // leak into later tests; tzset makes the restored zone take effect.
    ~ScopedTimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        tzset();
    }
    // Copying is deleted so that one object alone restores the saved zone; two copies would
    // restore it twice, and the second restore could undo a zone set in between.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty means TZ was unset when the object was made, and the destructor then unsets it rather
    // than setting an empty value.
    std::optional<std::string> saved_;
};

// Adds the time fields as durations to midnight of the given day, so values past their range carry
// over: hour 25 of 1 March gives 2 March 01:00.
WallTime utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    return WallTime(std::chrono::sys_days(std::chrono::year(year) / month / day)) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second) + std::chrono::milliseconds(ms);
}

// "2024-03-01T12:00:05.000Z", for readable failures.
std::string text_of(WallTime time) {
    // Uses floor rather than a cast to days, so time - day is the time of day from 0 up to 24
    // hours, which hh_mm_ss then splits.
    auto day = std::chrono::floor<std::chrono::days>(time);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss clock{time - day};
    char text[64];
    // The output is used to compare two times and to show them in failure messages; snprintf is
    // bounded by the buffer, and 64 bytes hold a four-digit year with room to spare.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

// Each test gets a fresh in-memory runtime with the notification plugin and one window named
// "main". The runtime is built from the program's own asset table, so the real permission grants
// decide which commands a page may call.
class NotificationService : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets first, so state left by an earlier test or by a loop over cases cannot reach this
        // start.
        runtime().reset();
        platform::AppBuilder builder;
        builder.add_plugin(platform::notification_plugin());
        // The hook makes the window "main" that page() looks up; a failed build is returned as the
        // hook's status, so start fails and the ASSERT below stops the test.
        builder.set_setup_hook([](platform::ApplicationHandle& app) -> platform::Status {
            auto window = app.new_window_builder("main", *platform::parse_url("http://localhost:3000/app"));
            auto built = std::move(window).build_window();
            if (!built) return built.error();
            return {};
        });
        ASSERT_TRUE(runtime().start(std::move(builder),
                                    quellmarch::config::build_app_context(quellmarch::config::asset_table())));
    }
    // Tests that loop over cases call TearDown and then SetUp themselves, to give each case a
    // clean runtime inside one test.
    void TearDown() override { runtime().reset(); }

    static InMemoryRuntime& runtime() { return InMemoryRuntime::instance(); }
    static platform::testing::FakePage& page() { return runtime().page("main"); }

    // Invokes the command through the page, as the frontend would. A failure is recorded without
    // stopping the test, with the command and its message, and a null Json is returned so the test
    // can go on.
    static Json call(std::string_view command, const Json& args = Json::object()) {
        auto result = page().invoke(command, args);
        EXPECT_TRUE(result.ok()) << command << ": " << (result.ok() ? "" : result.error().message);
        return result.ok() ? *result : Json();
    }
    // The show command expects the notification under an "options" key.
    static void show(const Json& options) { call("plugin:notification|show", {{"options", options}}); }

    // Titles in the order they reached the desktop; "(none)" stands for a notification sent
    // without a title.
    static std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& n : runtime().notifications()) out.push_back(n.title.value_or("(none)"));
        return out;
    }
    static std::vector<int> ids(const Json& list) {
        std::vector<int> out;
        for (const auto& n : list) out.push_back(n["id"].get<int>());
        return out;
    }
    // Searches shown_notifications, which still holds notifications after they are closed (the
    // tests look tokens up after a close). The first match by title wins, and 0 comes back with a
    // recorded failure when none matches.
    static std::uint64_t token_of(std::string_view title) {
        for (const auto& n : runtime().shown_notifications())
            if (n.data.title == title) return n.token;
        ADD_FAILURE() << "no notification " << title;
        return 0;
    }
    // A page channel for a service event: deliveries to it land in the page's deliveries.
    static void listen(std::string_view event, std::uint64_t channel) {
        // The handler goes as "__CHANNEL__:<number>", the form the argument cases accept as a
        // channel; a bare number string, an empty number or a negative number is rejected there.
        call("plugin:notification|register_listener",
             {{"event", std::string(event)}, {"handler", "__CHANNEL__:" + std::to_string(channel)}});
    }
    // Keeps the page's deliveries to one channel, in the order they were delivered.
    static std::vector<Json> delivered_to(std::uint64_t channel) {
        std::vector<Json> out;
        for (const auto& d : page().deliveries())
            if (d.handler_id == channel) out.push_back(d.event_object);
        return out;
    }
};

// --- Argument errors -----------------------------------------------------------------------

struct ArgumentCase {
    // The command name without the "plugin:notification|" prefix, which the loop adds.
    std::string command;
    Json args;
    std::string error;  // after "invalid arguments for <command>: "
};

TEST_F(NotificationService, AWrongArgumentIsAnErrorNamingItAndChangesNothing) {
    // Shared message for ids outside the signed 32-bit range; the cases below feed it a string,
    // 2147483648 (one past the maximum) and a fraction.
    const std::string no_id = "must be a whole number from -2147483648 to 2147483647";
    const std::vector<ArgumentCase> cases = {
        {"show", Json::object(), "\"options\" must be an object"},
        {"notify", {{"options", "hello"}}, "\"options\" must be an object"},
        {"show", {{"options", {{"title", 5}}}}, "\"options.title\" must be a string"},
        {"show", {{"options", {{"body", Json::array()}}}}, "\"options.body\" must be a string"},
        {"show", {{"options", {{"sound", false}}}}, "\"options.sound\" must be a string"},
        {"show", {{"options", {{"id", "7"}}}}, "\"options.id\" " + no_id},
        {"show", {{"options", {{"id", 2147483648LL}}}}, "\"options.id\" " + no_id},
        {"show", {{"options", {{"id", 1.5}}}}, "\"options.id\" " + no_id},
        {"show", {{"options", {{"channelId", 3}}}}, "\"options.channelId\" must be a string"},
        {"show", {{"options", {{"actionTypeId", Json::object()}}}}, "\"options.actionTypeId\" must be a string"},
        {"show", {{"options", {{"channelId", "none"}}}}, "there is no notification channel \"none\""},
        {"show", {{"options", {{"actionTypeId", "none"}}}}, "there is no notification action type \"none\""},
        {"show", {{"options", {{"schedule", "soon"}}}}, "\"options.schedule\" must be an object"},
        {"show", {{"options", {{"schedule", Json::object()}}}},
         "\"options.schedule\" must hold exactly one of \"at\", \"interval\" and \"every\""},
        {"show",
         {{"options", {{"schedule", {{"at", {{"date", "2024-03-02"}}}, {"every", {{"interval", "day"}}}}}}}},
         "\"options.schedule\" must hold exactly one of \"at\", \"interval\" and \"every\""},
        {"show", {{"options", {{"schedule", {{"at", "2024-03-02"}}}}}}, "\"options.schedule.at\" must be an object"},
        {"show", {{"options", {{"schedule", {{"at", {{"date", "tomorrow"}}}}}}}},
         "\"options.schedule.at.date\" must be a date (a date-time text or milliseconds since 1970) from 1970 to 9999"},
        {"show", {{"options", {{"schedule", {{"at", {{"date", -1}}}}}}}},
         "\"options.schedule.at.date\" must be a date (a date-time text or milliseconds since 1970) from 1970 to 9999"},
        {"show", {{"options", {{"schedule", {{"at", {{"date", "2024-03-02"}, {"repeating", true}}}}}}}},
         "\"options.schedule.at.repeating\": a repeating \"at\" schedule names no period on this desktop; use "
         "\"every\" or \"interval\""},
        {"show", {{"options", {{"schedule", {{"at", {{"date", "2024-03-02"}, {"allowWhileIdle", "yes"}}}}}}}},
         "\"options.schedule.at.allowWhileIdle\" must be true or false"},
        {"show", {{"options", {{"schedule", {{"interval", {{"interval", Json::object()}}}}}}}},
         "\"options.schedule.interval.interval\" must give at least one of year, month, day, weekday, hour, minute "
         "and second"},
        {"show", {{"options", {{"schedule", {{"interval", {{"interval", {{"hour", 24}}}}}}}}}},
         "\"options.schedule.interval.interval.hour\" must be a whole number from 0 to 23"},
        {"show", {{"options", {{"schedule", {{"interval", {{"interval", {{"weekday", 0}}}}}}}}}},
         "\"options.schedule.interval.interval.weekday\" must be a whole number from 1 to 7"},
        {"show", {{"options", {{"schedule", {{"interval", {{"interval", {{"month", 2}, {"day", 30}}}}}}}}}},
         "the notification's schedule never comes on this desktop's calendar"},
        {"show", {{"options", {{"schedule", {{"interval", {{"interval", {{"year", 2023}}}}}}}}}},
         "the notification's schedule never comes on this desktop's calendar"},
        {"show", {{"options", {{"schedule", {{"every", {{"interval", "fortnight"}}}}}}}},
         "\"options.schedule.every.interval\" must be one of \"year\", \"month\", \"twoWeeks\", \"week\", \"day\", "
         "\"hour\", \"minute\" and \"second\""},
        {"show", {{"options", {{"schedule", {{"every", {{"interval", "day"}, {"count", 0}}}}}}}},
         "\"options.schedule.every.count\" must be a whole number from 1 to 2147483647"},
        {"batch", Json::object(), "\"notifications\" must be a list of notification options"},
        {"batch", {{"notifications", {{{"title", "fine"}}, {{"title", 1}}}}}, "\"notifications[1].title\" must be a string"},
        {"batch", {{"notifications", {{{"title", "fine"}}, {{"channelId", "none"}}}}},
         "there is no notification channel \"none\""},
        {"remove_active", {{"notifications", "all"}}, "\"notifications\" must be a list of notification ids"},
        {"cancel", {{"notifications", {1, "2"}}},
         "\"notifications[1]\" must be a notification id (a 32-bit whole number, or an object with one as \"id\")"},
        {"cancel", {{"notifications", {{{"id", true}}}}},
         "\"notifications[0]\" must be a notification id (a 32-bit whole number, or an object with one as \"id\")"},
        {"create_channel", Json::array({1}), "the arguments must be an object"},
        {"create_channel", Json::object(), "\"id\" must be a text that is not empty"},
        {"create_channel", {{"id", "a"}}, "\"name\" must be a string"},
        {"create_channel", {{"id", "a"}, {"name", "A"}, {"importance", 5}}, "\"importance\" must be a whole number from 0 to 4"},
        {"create_channel", {{"id", "a"}, {"name", "A"}, {"visibility", -2}}, "\"visibility\" must be a whole number from -1 to 1"},
        {"create_channel", {{"id", "a"}, {"name", "A"}, {"lights", "on"}}, "\"lights\" must be true or false"},
        {"create_channel", {{"id", "a"}, {"name", "A"}, {"sound", 1}}, "\"sound\" must be a string"},
        {"delete_channel", Json::object(), "\"id\" must be a string"},
        {"register_action_types", Json::object(), "\"types\" must be a list of action types"},
        {"register_action_types", {{"types", {{{"id", ""}, {"actions", Json::array()}}}}},
         "\"types[0].id\" must be a text that is not empty"},
        {"register_action_types", {{"types", {{{"id", "t"}}}}}, "\"types[0].actions\" must be a list of actions"},
        {"register_action_types", {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}}}}}}}},
         "\"types[0].actions[0].title\" must be a string"},
        {"register_action_types",
         {{"types", {{{"id", "t"}, {"actions", {{{"id", "a"}, {"title", "A"}}, {{"id", "a"}, {"title", "B"}}}}}}}},
         "\"types[0].actions[1].id\" repeats an action id of its type"},
        {"register_listener", {{"event", 5}}, "\"event\" must be a string"},
        {"register_listener", {{"event", "closed"}, {"handler", "__CHANNEL__:5"}},
         "\"event\" must be one of \"notification\", \"actionPerformed\""},
        {"register_listener", {{"event", "notification"}, {"handler", "5"}}, "\"handler\" must be a channel"},
        {"register_listener", {{"event", "notification"}, {"handler", "__CHANNEL__:"}}, "\"handler\" must be a channel"},
        {"register_listener", {{"event", "notification"}, {"handler", -3}}, "\"handler\" must be a channel"},
    };
    // ASSERT stops at the first case that unexpectedly succeeds, since later checks of the
    // runtime's state would then mislead.
    for (const auto& c : cases) {
        std::string command = "plugin:notification|" + c.command;
        auto result = page().invoke(command, c.args);
        ASSERT_FALSE(result.ok()) << command << " " << c.args.dump();
        EXPECT_EQ(result.error().message, "invalid arguments for " + command + ": " + c.error) << c.args.dump();
    }
    // After every rejected call nothing was shown, held, created or timed. The batch cases whose
    // first entry is valid prove that a batch is checked as a whole before any of it is shown.
    EXPECT_TRUE(runtime().notifications().empty());
    EXPECT_EQ(call("plugin:notification|get_pending"), Json::array());
    EXPECT_EQ(call("plugin:notification|list_channels"), Json::array());
    EXPECT_EQ(runtime().timer_count(), 0u);
}

// --- Showing and the notifications on the desktop ----------------------------------------------

TEST_F(NotificationService, ShowNotifyAndBatchShowWhatThePageSent) {
    // The page's sound name passes through to the desktop unchanged.
    show({{"title", "Shown"}, {"body", "by show"}, {"sound", "IM"}});
    // notify takes the same options as show. With no title the desktop gets a default title, and a
    // missing body arrives as an empty string.
    call("plugin:notification|notify", {{"options", {{"body", "no title"}}}});
    // "silent" changes nothing in the desktop data here, but it is kept in the listed entry below.
    call("plugin:notification|batch",
         {{"notifications", {{{"title", "One"}}, {{"title", "Two"}, {"body", "b"}, {"silent", true}}}}});
    EXPECT_EQ(runtime().notifications(),
              (std::vector<NotificationData>{{"Shown", "by show", "IM"},
                                             {"Quellmarch", "no title", std::nullopt},
                                             {"One", "", std::nullopt},
                                             {"Two", "b", std::nullopt}}));
    // Ids come from 1 up, skipping none given by the page; the list keeps what the page sent.
    Json active = call("plugin:notification|get_active");
    EXPECT_EQ(ids(active), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(active[1]["title"], "Quellmarch");
    // A listed entry is the page's options plus the id the service assigned.
    EXPECT_EQ(active[3], (Json{{"id", 4}, {"title", "Two"}, {"body", "b"}, {"silent", true}}));
}

TEST_F(NotificationService, TextsKeepTheirNulAndLengthOnTheWayToTheDesktop) {
    // Built with explicit lengths so the NUL is part of the text; a conversion through a C string
    // would cut the title to its first 3 characters, "nul".
    const std::string title("nul\0title", 9);
    const std::string body("nul\0body", 8);
    show({{"title", title}, {"body", body}});
    ASSERT_EQ(runtime().notifications().size(), 1u);
    EXPECT_EQ(runtime().notifications()[0].title, title);
    EXPECT_EQ(runtime().notifications()[0].body, body);
    EXPECT_EQ(call("plugin:notification|get_active")[0]["title"], title);
}

TEST_F(NotificationService, ActiveNotificationsAreKeptUntilTheServerOrThePageClosesThem) {
    show({{"id", 10}, {"title", "A"}});
    show({{"id", 20}, {"title", "B"}});
    show({{"id", 30}, {"title", "C"}});
    // The given ids 10, 20 and 30 do not move the numbering: the first notification without an id
    // gets 1.
    show({{"title", "D"}});
    EXPECT_EQ(ids(call("plugin:notification|get_active")), (std::vector<int>{10, 20, 30, 1}));

    runtime().server_closes_notification(token_of("B"));
    // An unknown token is ignored without an error.
    runtime().server_closes_notification(987654);  // not ours: nothing happens
    EXPECT_EQ(ids(call("plugin:notification|get_active")), (std::vector<int>{10, 30, 1}));

    // Takes plain ids and objects holding an "id"; 777 matches nothing and is skipped. A and C are
    // closed in the order they were shown, although the request names 30 (C) before 10 (A).
    call("plugin:notification|remove_active", {{"notifications", {30, {{"id", 777}}, {{"id", 10}}}}});
    EXPECT_EQ(ids(call("plugin:notification|get_active")), (std::vector<int>{1}));
    EXPECT_EQ(runtime().closed_notifications(), (std::vector<std::uint64_t>{token_of("A"), token_of("C")}));

    // With no list, every remaining active notification is closed.
    call("plugin:notification|remove_active");
    EXPECT_EQ(call("plugin:notification|get_active"), Json::array());
    EXPECT_EQ(runtime().closed_notifications().back(), token_of("D"));
}

TEST_F(NotificationService, TheSameIdReplacesTheNotificationOnTheDesktop) {
    show({{"id", 5}, {"title", "Old"}});
    show({{"id", 5}, {"title", "New"}});
    auto shown = runtime().shown_notifications();
    ASSERT_EQ(shown.size(), 2u);
    // The second is sent as a replacement of the first one's token rather than as a new
    // notification.
    EXPECT_EQ(shown[1].replaces, shown[0].token);
    Json active = call("plugin:notification|get_active");
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0]["title"], "New");
    // The replaced one's late close report does not remove its successor.
    runtime().server_closes_notification(shown[0].token);
    EXPECT_EQ(call("plugin:notification|get_active").size(), 1u);
}

// A batch whose notifications without an id stand before, between or after
// ones with an id: each is numbered with an id that no other of the call names,
// so none replaces another and every one stays on the desktop (or held).
TEST_F(NotificationService, ABatchNumbersNoNotificationWithAnIdThatAnotherOfTheCallNames) {
    // "before" lists notifications shown by earlier show calls; "active" holds (id, title) pairs
    // and "pending" the ids of held ones.
    struct Case {
        std::string name;
        std::vector<Json> before;  // shown by earlier calls
        Json batch;
        std::vector<std::pair<int, std::string>> active;  // (id, title) in the order shown
        std::vector<int> pending;
    };
    // Five minutes after the clock's start at noon, so a notification with this schedule is held
    // rather than shown.
    const Json later = {{"at", {{"date", "2024-03-01T12:05:00Z"}}}};
    // Traces: in "between" the call names 1 and 2, so the entry without an id gets 3; in "after,
    // above the next free id" only 2 is named, so it gets 1; in "before a held one" the held
    // notification's id 1 counts as named, so "now" gets 2.
    const std::vector<Case> cases = {
        {"between", {},
         {{{"id", 1}, {"title", "first"}}, {{"title", "no id"}}, {{"id", 2}, {"title", "second"}}},
         {{1, "first"}, {3, "no id"}, {2, "second"}}, {}},
        {"before", {}, {{{"title", "no id"}}, {{"id", 1}, {"title", "given"}}}, {{2, "no id"}, {1, "given"}}, {}},
        {"after", {}, {{{"id", 1}, {"title", "given"}}, {{"title", "no id"}}}, {{1, "given"}, {2, "no id"}}, {}},
        {"after, above the next free id", {}, {{{"id", 2}, {"title", "given"}}, {{"title", "no id"}}},
         {{2, "given"}, {1, "no id"}}, {}},
        {"around several", {},
         {{{"title", "A"}}, {{"id", 2}, {"title", "B"}}, {{"title", "C"}}, {{"id", 1}, {"title", "D"}}, {{"title", "E"}}},
         {{3, "A"}, {2, "B"}, {4, "C"}, {1, "D"}, {5, "E"}}, {}},
        {"before a held one", {}, {{{"title", "now"}}, {{"id", 1}, {"title", "held"}, {"schedule", later}}},
         {{2, "now"}}, {1}},
        {"besides ids already in use", {{{"title", "earlier"}}},
         {{{"title", "no id"}}, {{"id", 2}, {"title", "given"}}}, {{1, "earlier"}, {3, "no id"}, {2, "given"}}, {}},
    };
    // TearDown and SetUp give each case a fresh runtime, so ids start again from 1.
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        for (const auto& options : c.before) show(options);
        auto result = page().invoke("plugin:notification|batch", {{"notifications", c.batch}});
        EXPECT_TRUE(result.ok()) << c.name;

        std::vector<std::pair<int, std::string>> active;
        for (const auto& n : call("plugin:notification|get_active")) active.emplace_back(n["id"], n["title"]);
        EXPECT_EQ(active, c.active) << c.name;
        EXPECT_EQ(ids(call("plugin:notification|get_pending")), c.pending) << c.name;
        // Each went to the desktop as a notification of its own.
        for (const auto& shown : runtime().shown_notifications())
            EXPECT_EQ(shown.replaces, std::nullopt) << c.name << ": " << shown.data.title.value_or("");
        // Held notifications do not reach the desktop, so the number shown equals the number
        // active.
        EXPECT_EQ(runtime().shown_notifications().size(), c.active.size()) << c.name;
    }
}

TEST_F(NotificationService, TheApplicationsOwnNotificationsAreListedAndHeard) {
    listen("notification", 900);
    // A notification built by the application itself, not sent by the page, is listed with an id
    // and reaches the page's listeners in the same form.
    auto notification = runtime().app()->notification_service().new_notification();
    notification.set_notification_title("Download complete");
    notification.set_notification_body("a.zip is in your Downloads folder.");
    // show_notification is called on an rvalue, so the builder is moved and not used again.
    ASSERT_TRUE(std::move(notification).show_notification());
    Json expected = {{"id", 1}, {"title", "Download complete"}, {"body", "a.zip is in your Downloads folder."}};
    EXPECT_EQ(call("plugin:notification|get_active"), Json::array({expected}));
    EXPECT_EQ(delivered_to(900), std::vector<Json>{expected});
}

TEST_F(NotificationService, ANotificationTheDesktopRefusesIsNotListed) {
    // The runtime makes the next desktop show fail. The command returns the desktop's message
    // without the "invalid arguments" prefix, and no entry is listed for it.
    runtime().fail_next(platform::testing::Fault::NotificationShow, "no server");
    auto result = page().invoke("plugin:notification|show", {{"options", {{"title", "Lost"}}}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "no server");
    EXPECT_EQ(call("plugin:notification|get_active"), Json::array());
}

// --- Channels and action types -----------------------------------------------------------------

TEST_F(NotificationService, ANotificationOnAChannelTakesItsSoundAndImportance) {
    // For each case: the channel to create, the notification's own options, and the sound and
    // urgency expected on the desktop.
    struct Case {
        Json channel;
        Json options;
        std::optional<std::string> sound;
        std::optional<NotificationUrgency> urgency;
    };
    // From the cases: importance 4 gives Critical, 3 or none gives Normal, 2 and 0 give Low. A
    // channel's sound overrides the notification's ("Call" over "IM"); a channel without a sound
    // keeps the notification's.
    const std::vector<Case> cases = {
        {{{"id", "calls"}, {"name", "Calls"}, {"sound", "Call"}, {"importance", 4}}, {{"sound", "IM"}}, "Call",
         NotificationUrgency::Critical},
        {{{"id", "chat"}, {"name", "Chat"}}, {{"sound", "IM"}}, "IM", NotificationUrgency::Normal},
        {{{"id", "low"}, {"name", "Low"}, {"importance", 2}}, Json::object(), std::nullopt, NotificationUrgency::Low},
        {{{"id", "none"}, {"name", "None"}, {"importance", 0}}, Json::object(), std::nullopt, NotificationUrgency::Low},
        {{{"id", "default"}, {"name", "Default"}, {"importance", 3}, {"sound", "bell"}}, Json::object(), "bell",
         NotificationUrgency::Normal},
    };
    for (const auto& c : cases) {
        call("plugin:notification|create_channel", c.channel);
        Json options = c.options;
        // The channel id doubles as the title, so a failure message names the case.
        options["title"] = c.channel["id"];
        options["channelId"] = c.channel["id"];
        show(options);
        const NotificationData shown = runtime().notifications().back();
        EXPECT_EQ(shown.sound, c.sound) << c.channel.dump() << " " << options.dump();
        EXPECT_EQ(shown.urgency, c.urgency) << c.channel.dump();
    }
    show({{"title", "No channel"}});
    // Without a channel, no urgency is sent at all.
    EXPECT_EQ(runtime().notifications().back().urgency, std::nullopt);
}

TEST_F(NotificationService, ChannelsAreListedReplacedAndDeleted) {
    Json calls = {{"id", "calls"}, {"name", "Calls"}, {"description", "Incoming calls"}, {"vibration", true}};
    call("plugin:notification|create_channel", calls);
    call("plugin:notification|create_channel", {{"id", "chat"}, {"name", "Chat"}});
    Json louder = {{"id", "calls"}, {"name", "Calls"}, {"importance", 4}};
    // Creating a channel with an existing id replaces the whole entry (description and vibration
    // are gone) and keeps its place ahead of "chat".
    call("plugin:notification|create_channel", louder);
    EXPECT_EQ(call("plugin:notification|list_channels"), (Json::array({louder, {{"id", "chat"}, {"name", "Chat"}}})));
    call("plugin:notification|delete_channel", {{"id", "calls"}});
    // Deleting an unknown channel succeeds without an error.
    call("plugin:notification|delete_channel", {{"id", "never-made"}});
    EXPECT_EQ(call("plugin:notification|list_channels"), (Json::array({{{"id", "chat"}, {"name", "Chat"}}})));
    auto result = page().invoke("plugin:notification|show", {{"options", {{"title", "x"}, {"channelId", "calls"}}}});
    // After deletion the channel id is unknown again, so showing on it is an argument error.
    ASSERT_FALSE(result.ok());
}

TEST_F(NotificationService, AnActionTypesActionsGoToTheDesktopAndTheChoiceComesBack) {
    call("plugin:notification|register_action_types",
         {{"types",
           {{{"id", "reply"}, {"actions", {{{"id", "yes"}, {"title", "Yes"}}, {{"id", "no"}, {"title", "No"}}}}},
            {{"id", "ack"}, {"actions", {{{"id", "ok"}, {"title", "OK"}}}}}}}});
    // A type registered again with the same id replaces the earlier one.
    call("plugin:notification|register_action_types",
         {{"types", {{{"id", "ack"}, {"actions", {{{"id", "seen"}, {"title", "Seen"}}}}}}}});
    // Both listeners on the event receive the same report.
    listen("actionPerformed", 501);
    listen("actionPerformed", 502);
    show({{"id", 3}, {"title", "Question"}, {"actionTypeId", "reply"}});
    show({{"id", 4}, {"title", "Note"}, {"actionTypeId", "ack"}});
    // Actions reach the desktop in the order the type lists them, and "ack" carries the replacing
    // type's action.
    EXPECT_EQ(runtime().notifications()[0].actions, (std::vector<NotificationAction>{{"yes", "Yes"}, {"no", "No"}}));
    EXPECT_EQ(runtime().notifications()[1].actions, (std::vector<NotificationAction>{{"seen", "Seen"}}));

    runtime().invoke_notification_action(token_of("Question"), "no");
    // An action on a token the service did not show is ignored.
    runtime().invoke_notification_action(424242, "yes");  // not ours
    // The report holds the chosen action's id and the notification as the page sent it, with its
    // id.
    Json performed = {{"actionId", "no"},
                      {"notification", {{"id", 3}, {"title", "Question"}, {"actionTypeId", "reply"}}}};
    EXPECT_EQ(delivered_to(501), std::vector<Json>{performed});
    EXPECT_EQ(delivered_to(502), std::vector<Json>{performed});

    // After the server closed it, an action report for it reaches nobody.
    runtime().server_closes_notification(token_of("Note"));
    runtime().invoke_notification_action(token_of("Note"), "seen");
    EXPECT_EQ(delivered_to(501).size(), 1u);
}

TEST_F(NotificationService, ListenersHearEachShownNotificationOnlyInTheirCurrentDocument) {
    listen("notification", 71);
    // Registering the same channel twice for an event gives one delivery per notification.
    listen("notification", 71);  // twice: heard once
    show({{"id", 1}, {"title", "First"}});
    EXPECT_EQ(delivered_to(71), (std::vector<Json>{{{"id", 1}, {"title", "First"}}}));

    // A reload starts a new document: earlier deliveries are cleared and the old document's
    // listeners stop receiving.
    page().reload();
    EXPECT_TRUE(page().deliveries().empty());
    listen("notification", 72);
    show({{"id", 2}, {"title", "Second"}});
    EXPECT_TRUE(delivered_to(71).empty());
    EXPECT_EQ(delivered_to(72), (std::vector<Json>{{{"id", 2}, {"title", "Second"}}}));
    // The old document's registration is gone, not merely unheard.
    EXPECT_EQ(runtime().app()->state()->plugin_listeners.count("notification"), 1u);
}

// --- Held notifications ------------------------------------------------------------------------

TEST_F(NotificationService, AHeldNotificationComesAtItsTimeAndIsListedUntilThen) {
    // With UTC0 the local time equals UTC, so local-time handling cannot shift the expected
    // moments.
    ScopedTimeZone zone("UTC0");
    show({{"id", 1}, {"title", "Later"}, {"schedule", {{"at", {{"date", "2024-03-01T12:00:05.000Z"}}}}}});
    // The same kind of date given as milliseconds since 1970 rather than as text.
    show({{"id", 2}, {"title", "Much later"}, {"schedule", {{"at", {{"date", 1709294700000LL}}}}}});  // 12:05:00
    EXPECT_TRUE(runtime().notifications().empty());
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{1, 2}));
    // A held entry lists its schedule as the page sent it, with the date kept as text.
    EXPECT_EQ(call("plugin:notification|get_pending")[0]["schedule"],
              (Json{{"at", {{"date", "2024-03-01T12:00:05.000Z"}}}}));

    // The clock starts at 12:00:00, so 4999 ms falls 1 ms short of 12:00:05 and the next
    // millisecond fires it.
    runtime().advance_clock(4999ms);
    EXPECT_TRUE(runtime().notifications().empty());
    runtime().advance_clock(1ms);
    EXPECT_EQ(titles(), std::vector<std::string>{"Later"});
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{2}));
    EXPECT_EQ(ids(call("plugin:notification|get_active")), (std::vector<int>{1}));

    // Five more minutes reach 12:05:05, past the second notification's 12:05:00. With nothing
    // held, no timer remains.
    runtime().advance_clock(5min);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Later", "Much later"}));
    EXPECT_EQ(call("plugin:notification|get_pending"), Json::array());
    EXPECT_EQ(runtime().timer_count(), 0u);
}

// However many are held, one timer waits for them (a timer each would weigh on
// every turn of the event loop); they come in the order of their times, and
// those due at the same time in the order they were held.
TEST_F(NotificationService, HeldNotificationsShareOneTimerAndComeInTheOrderOfTheirTimes) {
    const std::vector<std::pair<std::string, std::string>> held = {
        {"Third", "2024-03-01T12:03:00Z"}, {"First", "2024-03-01T12:01:00Z"},
        {"Second, held first", "2024-03-01T12:02:00Z"}, {"Second, held later", "2024-03-01T12:02:00Z"},
        {"Overdue", "2020-01-01T00:00:00Z"},
    };
    // Shown in list order, so the ids follow it: Third is 1 and Overdue is 5.
    for (const auto& [title, date] : held) show({{"title", title}, {"schedule", {{"at", {{"date", date}}}}}});
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(runtime().timer_count(), 1u);
    // Two minutes reach 12:02, so Overdue fires at once, then 12:01 and both 12:02 ones in the
    // order they were held; Third (id 1, at 12:03) stays held.
    runtime().advance_clock(2min);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Overdue", "First", "Second, held first", "Second, held later"}));
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{1}));
    EXPECT_EQ(runtime().timer_count(), 1u);
    call("plugin:notification|cancel", {{"notifications", {1}}});
    // Cancelling the last held notification removes the shared timer.
    EXPECT_EQ(runtime().timer_count(), 0u);
}

// The one timer is set for the earliest held notification (or a minute, when
// that is further off); one held later but due before the timer's wake-up
// moves the timer to its own time.
TEST_F(NotificationService, AHeldNotificationDueBeforeTheTimersWakeUpMovesTheTimer) {
    struct Case {
        std::string name;
        // In the second case the first notification is an hour away, so the timer waits a minute;
        // "Sooner" at 12:00:10 must move it to 10 s.
        std::string first_date;  // the clock starts at 2024-03-01T12:00:00Z
        std::string sooner_date;
        std::chrono::milliseconds sooner_in;
    };
    const std::vector<Case> cases = {
        {"before the first one's time", "2024-03-01T12:00:50Z", "2024-03-01T12:00:05Z", 5s},
        {"before the minute's wake-up", "2024-03-01T13:00:00Z", "2024-03-01T12:00:10Z", 10s},
        {"already past", "2024-03-01T12:00:40Z", "2020-01-01T00:00:00Z", 0ms},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        show({{"title", "First held"}, {"schedule", {{"at", {{"date", c.first_date}}}}}});
        // Lets the runtime run what is due now, so the timer for the first notification is set
        // before "Sooner" arrives.
        runtime().advance_clock(0ms);
        show({{"title", "Sooner"}, {"schedule", {{"at", {{"date", c.sooner_date}}}}}});
        EXPECT_EQ(runtime().timer_count(), 1u) << c.name;
        if (c.sooner_in > 0ms) {
            runtime().advance_clock(c.sooner_in - 1ms);
            EXPECT_TRUE(runtime().notifications().empty()) << c.name;
            runtime().advance_clock(1ms);
        } else {
            runtime().advance_clock(0ms);
        }
        EXPECT_EQ(titles(), std::vector<std::string>{"Sooner"}) << c.name;
        // The first notification stays held as id 1, and the timer remains for it.
        EXPECT_EQ(ids(call("plugin:notification|get_pending")), std::vector<int>{1}) << c.name;
        EXPECT_EQ(runtime().timer_count(), 1u) << c.name;
    }
}

TEST_F(NotificationService, ADateAlreadyPastComesAtOnce) {
    show({{"title", "Overdue"}, {"schedule", {{"at", {{"date", "2020-01-01T00:00:00Z"}}}}}});
    // A zero advance is enough: the overdue notification needs no wait.
    runtime().advance_clock(0ms);
    EXPECT_EQ(titles(), std::vector<std::string>{"Overdue"});
}

TEST_F(NotificationService, CancelledHeldNotificationsNeverCome) {
    for (int id : {1, 2, 3})
        show({{"id", id}, {"title", "n" + std::to_string(id)}, {"schedule", {{"at", {{"date", "2024-03-01T12:01:00Z"}}}}}});
    // 99 matches no held notification and is ignored.
    call("plugin:notification|cancel", {{"notifications", {2, 99}}});
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{1, 3}));
    runtime().advance_clock(2min);
    EXPECT_EQ(titles(), (std::vector<std::string>{"n1", "n3"}));

    // Two repeating schedules, one by period and one at second 30; cancel with no list then drops
    // every held notification.
    show({{"title", "x"}, {"schedule", {{"every", {{"interval", "minute"}}}}}});
    show({{"title", "y"}, {"schedule", {{"interval", {{"interval", {{"second", 30}}}}}}}});
    call("plugin:notification|cancel");
    EXPECT_EQ(call("plugin:notification|get_pending"), Json::array());
    runtime().advance_clock(1h);
    // An hour later the two shown earlier are still the only ones, so neither repeating schedule
    // fired.
    EXPECT_EQ(titles().size(), 2u);
    EXPECT_EQ(runtime().timer_count(), 0u);
}

TEST_F(NotificationService, AHeldNotificationWithTheSameIdReplacesTheHeldOne) {
    show({{"id", 8}, {"title", "First plan"}, {"schedule", {{"at", {{"date", "2024-03-01T12:00:10Z"}}}}}});
    show({{"id", 8}, {"title", "Second plan"}, {"schedule", {{"at", {{"date", "2024-03-01T12:00:20Z"}}}}}});
    // The second show with id 8 replaces the held entry instead of adding one.
    EXPECT_EQ(call("plugin:notification|get_pending").size(), 1u);
    runtime().advance_clock(30s);
    // Only the replacement fires, at 12:00:20, within the 30 s advanced.
    EXPECT_EQ(titles(), std::vector<std::string>{"Second plan"});
}

TEST_F(NotificationService, ARepeatingScheduleShowsEachTimeAndNeverMakesUpForMissedOnes) {
    ScopedTimeZone zone("UTC0");
    // count 2 with the unit "minute" means every two minutes from the schedule's start at noon.
    show({{"id", 4}, {"title", "Tick"}, {"schedule", {{"every", {{"interval", "minute"}, {"count", 2}}}}}});
    runtime().advance_clock(6min);
    EXPECT_EQ(titles().size(), 3u);  // 12:02, 12:04, 12:06
    // Each showing replaces the one before it on the desktop.
    EXPECT_EQ(ids(call("plugin:notification|get_active")), (std::vector<int>{4}));
    EXPECT_EQ(ids(call("plugin:notification|get_pending")), (std::vector<int>{4}));

    // The system slept for an hour: one showing on waking (13:07), then every two
    // minutes again, counted from the schedule's start and not from the late
    // showing: 13:08 and 13:10, not 13:09.
    runtime().set_wall_clock(runtime().wall_clock() + 1h);
    runtime().advance_clock(1min);
    EXPECT_EQ(titles().size(), 4u);
    runtime().advance_clock(1min);
    EXPECT_EQ(titles().size(), 5u);
    runtime().advance_clock(1min);
    EXPECT_EQ(titles().size(), 5u);
    runtime().advance_clock(1min);
    EXPECT_EQ(titles().size(), 6u);
}

TEST_F(NotificationService, AClockSetBackDelaysAHeldNotificationToItsWallClockTime) {
    show({{"title", "At five past noon"}, {"schedule", {{"at", {{"date", "2024-03-01T12:05:00Z"}}}}}});
    // The wall clock reads 11:50 after being set back, so 12:05 is 15 minutes of timer time away:
    // none at 14, the notification at 15.
    runtime().set_wall_clock(runtime().wall_clock() - 10min);
    runtime().advance_clock(14min);
    EXPECT_TRUE(runtime().notifications().empty());
    runtime().advance_clock(1min);
    EXPECT_EQ(titles(), std::vector<std::string>{"At five past noon"});
}

TEST_F(NotificationService, AfterTheSystemSleptPastItsTimeAHeldNotificationComesSoon) {
    // While the system sleeps the wall clock goes on and the timers' clock stands still.
    show({{"title", "At half past noon"}, {"schedule", {{"at", {{"date", "2024-03-01T12:30:00Z"}}}}}});
    // The wall clock jumps to 13:00, past 12:30, while the timers' clock has not moved; the
    // one-minute wake-up then finds the notification overdue.
    runtime().set_wall_clock(runtime().wall_clock() + 1h);
    runtime().advance_clock(1min);
    EXPECT_EQ(titles(), std::vector<std::string>{"At half past noon"});
}

TEST_F(NotificationService, AHeldNotificationTakesTheChannelAsItIsWhenItComes) {
    call("plugin:notification|create_channel", {{"id", "c"}, {"name", "C"}, {"sound", "IM"}});
    show({{"title", "Held"}, {"channelId", "c"}, {"schedule", {{"at", {{"date", "2024-03-01T12:00:10Z"}}}}}});
    // Re-creating the channel after the notification was held changes its sound to "Call", and the
    // held notification takes the channel's sound as it is when it fires.
    call("plugin:notification|create_channel", {{"id", "c"}, {"name", "C"}, {"sound", "Call"}});
    runtime().advance_clock(10s);
    ASSERT_EQ(runtime().notifications().size(), 1u);
    EXPECT_EQ(runtime().notifications()[0].sound, "Call");
}

// --- Times of schedules ------------------------------------------------------------------------

struct DateCase {
    std::string text;
    // Empty means the text must be rejected.
    std::optional<WallTime> expected;
};

TEST(NotificationSchedule, DatesReadAsAJavaScriptDateReadsThem) {
    // CET-1 is a fixed UTC+1 zone. A date-time without an offset is read as local time (12:00:05
    // becomes 11:00:05 UTC), while a date alone is read as UTC midnight. Extra fraction digits are
    // cut (.1239 gives 123 ms), an offset needs its colon, the year must lie from 1970 to 9999,
    // and a trailing NUL (an 11-character text) is rejected.
    ScopedTimeZone zone("CET-1");
    const std::vector<DateCase> cases = {
        {"2024-03-01T12:00:05.000Z", utc(2024, 3, 1, 12, 0, 5)},
        {"2024-03-01", utc(2024, 3, 1)},
        {"2024-03-01T13:00:05+01:00", utc(2024, 3, 1, 12, 0, 5)},
        {"2024-03-01T07:00-05:00", utc(2024, 3, 1, 12)},
        {"2024-03-01T12:00:05.1239Z", utc(2024, 3, 1, 12, 0, 5, 123)},
        {"2024-03-01T12:00:05", utc(2024, 3, 1, 11, 0, 5)},  // local time
        {"2024-02-29T00:00Z", utc(2024, 2, 29)},
        {"1970-01-01T00:00:00Z", utc(1970, 1, 1)},
        {"2023-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"24-03-01", std::nullopt},
        {"2024-03-01T25:00Z", std::nullopt},
        {"2024-03-01T12:00Zjunk", std::nullopt},
        {"2024-03-01T12:00:05+0100", std::nullopt},
        {"2024-03-01T12:00:05.Z", std::nullopt},
        {"2024-03-01T12:20.0478+01:00", std::nullopt},  // a fraction of a second needs the seconds
        {"2024-03-01T12:20.5", std::nullopt},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"+010000-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
        {std::string("2024-03-01\0", 11), std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = platform::detail::parse_date_time(c.text);
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed && c.expected) {
            // Times are compared as text so a failure shows both dates readably.
            EXPECT_EQ(text_of(*parsed), text_of(*c.expected)) << c.text;
        }
    }
}

struct FireCase {
    std::string name;
    Json schedule;
    // anchor is the schedule's start; after is the moment the next firing must follow.
    WallTime anchor;
    WallTime after;
    std::optional<WallTime> expected;
};

void expect_fire_times(const std::vector<FireCase>& cases) {
    for (const auto& c : cases) {
        auto schedule = platform::detail::read_schedule(c.schedule, "schedule");
        // An ASSERT inside a helper returns from the helper alone, so a schedule that fails to
        // read ends the remaining cases of that call.
        ASSERT_TRUE(schedule.ok()) << c.name << ": " << schedule.error().message;
        auto next = platform::detail::next_fire_time(*schedule, c.anchor, c.after);
        // "never" stands for a schedule with no firing after the given moment, so both sides
        // compare as text.
        EXPECT_EQ(next ? text_of(*next) : "never", c.expected ? text_of(*c.expected) : "never") << c.name;
    }
}

TEST(NotificationSchedule, TheNextFiringOfEachKindOfSchedule) {
    ScopedTimeZone zone("UTC0");
    // The cases show the weekday numbering: 2 is Monday (4 March 2024) and 6 is Friday, which
    // makes 1 Sunday.
    const WallTime noon = utc(2024, 3, 1, 12);  // a Friday
    auto fields = [](Json f) { return Json{{"interval", {{"interval", f}}}}; };
    auto every = [](const char* unit, int count) { return Json{{"every", {{"interval", unit}, {"count", count}}}}; };
    // For every 1000 hours: 1000 h is 41 days and 16 hours, so noon on 1 March gives 12 April
    // 04:00. For every 2 weeks after 1 April: 1 March plus 42 days is 12 April. Monthly from the
    // 31st falls back to 29 February and returns to 31 March, being counted from the anchor rather
    // than from the shortened month.
    expect_fire_times({
        {"at, ahead", {{"at", {{"date", "2024-03-01T12:00:05Z"}}}}, noon, noon, utc(2024, 3, 1, 12, 0, 5)},
        {"at, past", {{"at", {{"date", "2024-03-01T11:00:00Z"}}}}, noon, noon, std::nullopt},
        {"every day at nine", fields({{"hour", 9}}), noon, noon, utc(2024, 3, 2, 9)},
        {"every hour at half past", fields({{"minute", 30}}), noon, noon, utc(2024, 3, 1, 12, 30)},
        {"every minute at 15 s", fields({{"second", 15}}), noon, noon, utc(2024, 3, 1, 12, 0, 15)},
        {"Mondays at ten", fields({{"weekday", 2}, {"hour", 10}}), noon, noon, utc(2024, 3, 4, 10)},
        {"Fridays, later today", fields({{"weekday", 6}, {"hour", 13}}), noon, noon, utc(2024, 3, 1, 13)},
        {"the 31st", fields({{"day", 31}}), noon, noon, utc(2024, 3, 31)},
        {"a leap day", fields({{"month", 2}, {"day", 29}}), noon, noon, utc(2028, 2, 29)},
        {"a leap day that is a Monday", fields({{"month", 2}, {"day", 29}, {"weekday", 2}}), noon, noon,
         utc(2044, 2, 29)},
        {"January next year", fields({{"year", 2025}, {"month", 1}}), noon, noon, utc(2025, 1, 1)},
        {"a past year", fields({{"year", 2023}}), noon, noon, std::nullopt},
        {"never a 30 February", fields({{"month", 2}, {"day", 30}}), noon, noon, std::nullopt},
        {"every 5 minutes", every("minute", 5), noon, noon, utc(2024, 3, 1, 12, 5)},
        {"every second, later", every("second", 1), noon, noon + 10500ms, utc(2024, 3, 1, 12, 0, 11)},
        {"every 3 hours, a day on", every("hour", 3), noon, utc(2024, 3, 2, 12), utc(2024, 3, 2, 15)},
        {"every day", every("day", 1), noon, noon, utc(2024, 3, 2, 12)},
        {"every two weeks", every("twoWeeks", 1), noon, noon, utc(2024, 3, 15, 12)},
        {"every 2 weeks, a month on", every("week", 2), noon, utc(2024, 4, 1), utc(2024, 4, 12, 12)},
        {"every month from the 31st", every("month", 1), utc(2024, 1, 31, 12), utc(2024, 1, 31, 12),
         utc(2024, 2, 29, 12)},
        {"every month from the 31st, no drift", every("month", 1), utc(2024, 1, 31, 12), utc(2024, 2, 29, 12),
         utc(2024, 3, 31, 12)},
        {"every year from a leap day", every("year", 1), utc(2024, 2, 29, 8), utc(2024, 2, 29, 8),
         utc(2025, 2, 28, 8)},
        {"every month, six years on", every("month", 1), utc(2024, 1, 31, 12), utc(2030, 1, 1),
         utc(2030, 1, 31, 12)},
        {"every month, near the last year", every("month", 1), utc(2024, 1, 31, 12), utc(9748, 2, 29, 12),
         utc(9748, 3, 31, 12)},
        {"every year, ten years on", every("year", 1), noon, utc(2034, 6, 1), utc(2035, 3, 1, 12)},
        {"every year, 7000 years on", every("year", 1), utc(2024, 2, 29, 8), utc(9024, 3, 1), utc(9025, 2, 28, 8)},
        {"every 2147483647 years", every("year", 2147483647), noon, noon, std::nullopt},
        {"every 2147483647 hours", every("hour", 2147483647), noon, noon, std::nullopt},  // past the year 9999
        {"every 1000 hours", every("hour", 1000), noon, noon, utc(2024, 4, 12, 4)},
    });
}

TEST(NotificationSchedule, LocalTimesFollowDaylightSavingTime) {
    // Central Europe: on 31 March 2024 clocks go from 02:00 to 03:00.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Noon local on Saturday is 11:00 UTC under CET (UTC+1); from Sunday, CEST (UTC+2) applies.
    const WallTime saturday_noon = utc(2024, 3, 30, 11);  // 12:00 local
    // Sunday noon under CEST is 10:00 UTC. 02:30 does not exist on the 31st, so the next one is 1
    // April 02:30 CEST (00:30 UTC). Nine local on the 31st is 07:00 UTC.
    expect_fire_times({
        {"every day keeps noon", {{"every", {{"interval", "day"}}}}, saturday_noon, saturday_noon,
         utc(2024, 3, 31, 10)},
        {"half past two does not exist on the 31st",
         {{"interval", {{"interval", {{"hour", 2}, {"minute", 30}}}}}}, saturday_noon, saturday_noon,
         utc(2024, 4, 1, 0, 30)},
        {"nine o'clock local", {{"interval", {{"interval", {{"hour", 9}}}}}}, saturday_noon, saturday_noon,
         utc(2024, 3, 31, 7)},
    });
}

// --- The application's commands ----------------------------------------------------------------

TEST_F(NotificationService, TheApplicationCommandsAnswerForThisRuntime) {
    // The platform is built with the program and carries its version.
    EXPECT_EQ(call("plugin:app|host_version"), std::string(quellmarch::config::kVersion));
    EXPECT_EQ(call("plugin:app|supports_multiple_windows"), true);
    // Without a bundle type set by the runtime, the command answers null.
    EXPECT_EQ(call("plugin:app|bundle_type"), nullptr);
    runtime().set_bundle_type("deb");
    EXPECT_EQ(call("plugin:app|bundle_type"), "deb");

    call("plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:12"}});
    // A handler may also be a plain number, and the event name is not checked here.
    call("plugin:app|register_listener", {{"event", "other"}, {"handler", 13}});
    EXPECT_EQ(runtime().app()->state()->plugin_listeners.count("app"), 2u);
    call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 12}});
    // Removal matches both event and channel, so channel 13, registered for "other", is kept.
    call("plugin:app|remove_listener", {{"event", "back-button"}, {"channelId", 13}});  // another event's: kept
    EXPECT_EQ(runtime().app()->state()->plugin_listeners.count("app"), 1u);
    // Without a channelId the removal is an argument error.
    auto bad = page().invoke("plugin:app|remove_listener", {{"event", "other"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid arguments for plugin:app|remove_listener: \"channelId\" must be a channel id");
}

// Every granted command that this platform does not carry out, by service: the
// README's list of what the program does not do names exactly these.
TEST_F(NotificationService, TheGrantedCommandsThatAreNotSupportedAreExactlyThese) {
    const std::map<std::string, std::vector<std::string>> expected = {
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
          "is_enabled", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_resizable",
          "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scene_identifier", "theme"}},
    };
    std::map<std::string, std::vector<std::string>> unsupported;
    // The grants resolved from the program's asset table, keyed by full command names.
    const auto& grants = runtime().app()->state()->context.authority->resolved().command_grants;
    // A change in the grant table fails here before the comparison below.
    ASSERT_EQ(grants.size(), 111u);
    for (const auto& [key, list] : grants) {
        // Every granted command is invoked with an empty object. Only the exact "not supported"
        // message counts: any other error, such as an argument error, means the command is carried
        // out.
        auto result = page().invoke(key, Json::object());
        if (result.ok() || result.error().message != "Command " + key + " is not supported on this platform") continue;
        // Keys have the form "plugin:<service>|<command>", and 7 is the length of "plugin:".
        // "plugin:tray|new" gives the service "tray" and the command "new".
        std::string plugin = key.substr(7, key.find('|') - 7);
        unsupported[plugin].push_back(key.substr(key.find('|') + 1));
    }
    EXPECT_EQ(unsupported, expected);
}

}  // namespace
