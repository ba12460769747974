// The desktop notifier: the hints and texts of a Notify call, and its dealings
// with the test notification server on a private session bus.
#include "notifications.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/json.hpp"

namespace platform::gtk {
namespace {

struct HintsCase {
    std::optional<std::string> sound;
    std::optional<NotificationUrgency> urgency;
    const char* expected;  // the hints as GVariant text
};

TEST(NotificationHints, NameTheSoundOrAskForSilenceAndCarryTheUrgency) {
    const std::vector<HintsCase> cases = {
        {"IM", std::nullopt, "{'desktop-entry': <'com.example.app'>, 'sound-name': <'message-new-instant'>}"},
        {"Call", std::nullopt, "{'desktop-entry': <'com.example.app'>, 'sound-name': <'phone-incoming-call'>}"},
        {std::nullopt, std::nullopt, "{'desktop-entry': <'com.example.app'>, 'suppress-sound': <true>}"},
        {"bell", std::nullopt, "{'desktop-entry': <'com.example.app'>, 'sound-name': <'bell'>}"},
        {std::string("be\0ll", 5), std::nullopt, "{'desktop-entry': <'com.example.app'>, 'sound-name': <'be\xEF\xBF\xBDll'>}"},
        {"IM", NotificationUrgency::Low,
         "{'desktop-entry': <'com.example.app'>, 'sound-name': <'message-new-instant'>, 'urgency': <byte 0x00>}"},
        {std::nullopt, NotificationUrgency::Normal,
         "{'desktop-entry': <'com.example.app'>, 'suppress-sound': <true>, 'urgency': <byte 0x01>}"},
        {"Call", NotificationUrgency::Critical,
         "{'desktop-entry': <'com.example.app'>, 'sound-name': <'phone-incoming-call'>, 'urgency': <byte 0x02>}"},
    };
    for (const auto& c : cases) {
        NotificationData data;
        data.title = "t";
        data.sound = c.sound;
        data.urgency = c.urgency;
        GVariant* hints = g_variant_ref_sink(notification_hints(data, "com.example.app"));
        gchar* printed = g_variant_print(hints, FALSE);
        EXPECT_STREQ(printed, c.expected) << c.sound.value_or("(none)");
        g_free(printed);
        g_variant_unref(hints);
    }
}

TEST(BusText, KeepsEverythingAfterANulOrABadByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {std::string("nul\0title", 9), "nul\xEF\xBF\xBDtitle"},
        {std::string("\0\0", 2), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"caf\xC3\xA9 \xF0\x9F\x93\x9E", "caf\xC3\xA9 \xF0\x9F\x93\x9E"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(bus_text(text), expected);
}

// The configuration of a private session bus that listens in `folder` and can
// start only the services of `folder`/services: the template that the end-to-end
// tests' buses use too, with the two folders filled in.
std::string private_bus_configuration(const std::string& folder) {
    std::ifstream in(QUELLMARCH_PRIVATE_BUS_CONFIG);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [placeholder, value] :
         {std::pair<std::string, std::string>{"@LISTEN_FOLDER@", folder}, {"@SERVICE_FOLDER@", folder + "/services"}})
        for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
    return text;
}

// A private session bus for the tests of this suite, started once per process
// and ended with it; each test puts the test notification server on it.
class NotifierOnABusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (bus_.pid > 0) return;
        char pattern[] = "/tmp/notifier-bus-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        bus_dir_ = pattern;
        std::filesystem::create_directory(bus_dir_ + "/services");
        std::ofstream(bus_dir_ + "/bus.conf") << private_bus_configuration(bus_dir_);
        bus_ = start({"dbus-daemon", "--config-file=" + bus_dir_ + "/bus.conf", "--nofork", "--nopidfile",
                      "--print-address=1"});
        std::atexit([] {
            stop(bus_);
            std::error_code ignored;
            std::filesystem::remove_all(bus_dir_, ignored);
        });
        ASSERT_GT(bus_.pid, 0);
        std::string address = bus_.first_line;
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The process's session bus connection, which the notifier shares, would
        // end the process when the bus goes away at exit.
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    }

    void TearDown() override {
        stop(server_);
        uninstall_server();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    struct Child {
        GPid pid = 0;
        std::string first_line;
    };

    // Starts a program as a child of this process (so that stopping it can wait
    // for its end) and reads the first line it writes.
    static Child start(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        Child child;
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                                               G_SPAWN_DO_NOT_REAP_CHILD),
                                      nullptr, nullptr, &child.pid, nullptr, &out, nullptr, nullptr))
            return child;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') child.first_line += c;
        ::close(out);
        return child;
    }
    static void stop(Child& child) {
        if (child.pid <= 0) return;
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
        g_spawn_close_pid(child.pid);
        child.pid = 0;
    }

    // The test notification server, with its log in a folder of this test.
    void start_server(std::vector<std::string> options = {}) {
        char pattern[] = "/tmp/notifier-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_ = dir_ + "/calls.jsonl";
        std::vector<std::string> argv = {"/usr/bin/python3", QUELLMARCH_FAKE_DESKTOP_SERVICES, "--log", log_,
                                         "--notifications"};
        argv.insert(argv.end(), options.begin(), options.end());
        server_ = start(argv);
        ASSERT_EQ(server_.first_line, "ready");
    }

    // The test notification server made startable on the bus, as a package that
    // installs a server does: a service file in the bus's service folder. The bus
    // is not told; it finds the file itself.
    void install_server(std::vector<std::string> options = {}) {
        char pattern[] = "/tmp/notifier-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_ = dir_ + "/calls.jsonl";
        std::string exec = std::string("/usr/bin/python3 ") + QUELLMARCH_FAKE_DESKTOP_SERVICES + " --log " + log_ +
                           " --notifications";
        for (const auto& option : options) exec += " " + option;
        std::ofstream(service_file()) << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" << exec << "\n";
    }
    // Removes the service file and ends the server that the bus started from it.
    void uninstall_server() {
        if (!std::filesystem::remove(service_file())) return;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GVariant* pid = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        if (pid) {
            guint32 server = 0;
            g_variant_get(pid, "(u)", &server);
            g_variant_unref(pid);
            ::kill(static_cast<pid_t>(server), SIGTERM);
            EXPECT_TRUE(run_until([&] { return !name_has_owner(connection, "org.freedesktop.Notifications"); }));
        }
        // The bus forgets the service at once, not only when it next looks.
        GVariant* reloaded = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "ReloadConfig", nullptr, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        if (reloaded) g_variant_unref(reloaded);
        g_object_unref(connection);
    }
    static std::string service_file() { return bus_dir_ + "/services/org.freedesktop.Notifications.service"; }
    static bool name_has_owner(GDBusConnection* connection, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                      nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    std::vector<Json> calls(std::string_view method) const {
        std::vector<Json> entries;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            if (auto entry = parse_json(line); entry && (*entry)["call"] == method) entries.push_back(*entry);
        return entries;
    }

    // Runs the event loop until the condition holds; false when it does not within
    // a bound generous enough for a loaded machine.
    static bool run_until(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Asks the test server to close a notification, or to report an action, as the desktop would.
    static void control_server(const char* method, GVariant* parameters) {
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.Notifications",
                                                      "/org/freedesktop/Notifications",
                                                      "com.dovrantel.quellmarch.TestNotificationServer", method,
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                      &error);
        EXPECT_NE(reply, nullptr) << (error ? error->message : "");
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
        g_object_unref(connection);
    }

    struct Reports {
        std::vector<std::uint64_t> closed;
        std::vector<std::pair<std::uint64_t, std::string>> actions;
    };
    DesktopNotifier::Reports recording(Reports& into) {
        DesktopNotifier::Reports reports;
        reports.closed = [&into](std::uint64_t token) { into.closed.push_back(token); };
        reports.action = [&into](std::uint64_t token, std::string id) { into.actions.emplace_back(token, std::move(id)); };
        return reports;
    }

    static NotificationData titled(std::string title, std::string body = "") {
        NotificationData data;
        data.title = std::move(title);
        data.body = std::move(body);
        return data;
    }

    static Child bus_;
    static std::string bus_dir_;
    Child server_;
    std::string dir_;
    std::string log_;
};

NotifierOnABusTest::Child NotifierOnABusTest::bus_;
std::string NotifierOnABusTest::bus_dir_;

// Whether a server could be started is known only once the bus has tried: the
// notification is taken, and reported closed when no server takes it.
TEST_F(NotifierOnABusTest, WithoutAServerANotificationIsReportedClosed) {
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    EXPECT_TRUE(notifier.show(1, titled("First")).ok());
    ASSERT_TRUE(run_until([&] { return !reports.closed.empty(); }));
    EXPECT_TRUE(notifier.show(2, titled("Second")).ok());
    ASSERT_TRUE(run_until([&] { return reports.closed.size() == 2; }));
    EXPECT_EQ(reports.closed, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(NotifierOnABusTest, ShowingReturnsWhileTheServerHasNotAnswered) {
    // The server never answers its capabilities within this test: a show that
    // waited for it would never return.
    start_server({"--capabilities-delay", "3600"});
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    EXPECT_TRUE(notifier.show(1, titled("Title")).ok());
    ASSERT_TRUE(run_until([&] { return !calls("GetCapabilities").empty(); }));
    EXPECT_TRUE(notifier.show(2, titled("Another")).ok());
    EXPECT_TRUE(calls("Notify").empty());
    EXPECT_TRUE(reports.closed.empty());
}

TEST_F(NotifierOnABusTest, TheServerReceivesTitleBodyIdentitySoundAndActions) {
    start_server();
    DesktopNotifier notifier("Quellmarch", "com.dovrantel.quellmarch");
    NotificationData data = titled("Call from Grace", "Incoming <b>call</b> & more");
    data.sound = "Call";
    data.actions = {{"answer", "Answer"}, {"decline", "Decline"}};
    EXPECT_TRUE(notifier.show(1, data).ok());
    ASSERT_TRUE(run_until([&] { return !calls("Notify").empty(); }));
    Json call = calls("Notify")[0];
    EXPECT_EQ(call["app_name"], "Quellmarch");
    EXPECT_EQ(call["summary"], "Call from Grace");
    EXPECT_EQ(call["body"], "Incoming <b>call</b> & more");
    EXPECT_EQ(call["actions"], (Json{"answer", "Answer", "decline", "Decline"}));
    EXPECT_EQ(call["hints"], (Json{{"desktop-entry", "com.dovrantel.quellmarch"}, {"sound-name", "phone-incoming-call"}}));
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["expire_timeout"], -1);
}

TEST_F(NotifierOnABusTest, AServerThatReadsMarkupGetsTheBodyEscapedFromTheFirstNotificationOn) {
    start_server({"--body-markup", "--capabilities-delay", "0.3"});
    DesktopNotifier notifier("Quellmarch", "com.dovrantel.quellmarch");
    // Shown at once, before the server has said what it reads.
    EXPECT_TRUE(notifier.show(1, titled("Tom & Jerry <3", "Incoming <b>call</b> & more")).ok());
    EXPECT_TRUE(notifier.show(2, titled("Second", std::string("a\0<b>", 5))).ok());
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 2; }));
    auto received = calls("Notify");
    EXPECT_EQ(received[0]["summary"], "Tom & Jerry <3");  // the summary is never markup
    EXPECT_EQ(received[0]["body"], "Incoming &lt;b&gt;call&lt;/b&gt; &amp; more");
    EXPECT_EQ(received[1]["body"], "a\xEF\xBF\xBD&lt;b&gt;");
}

TEST_F(NotifierOnABusTest, TheServerClosingOrActingIsReportedOnlyFromThatServer) {
    start_server();
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    ASSERT_TRUE(notifier.show(41, titled("First")).ok());
    ASSERT_TRUE(notifier.show(42, titled("Second")).ok());
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 2; }));
    auto first_id = calls("Notify")[0]["id"].get<guint32>();
    auto second_id = calls("Notify")[1]["id"].get<guint32>();

    // Another peer's signals with the server's ids change nothing.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr);
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(other, nullptr);
    g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", second_id, "forged"), nullptr);
    g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", first_id, 2u), nullptr);
    g_dbus_connection_flush_sync(other, nullptr, nullptr);

    control_server("InvokeAction", g_variant_new("(us)", second_id, "open"));
    control_server("Close", g_variant_new("(uu)", first_id, 2u));
    ASSERT_TRUE(run_until([&] { return !reports.closed.empty(); }));
    EXPECT_EQ(reports.closed, (std::vector<std::uint64_t>{41}));
    EXPECT_EQ(reports.actions, (std::vector<std::pair<std::uint64_t, std::string>>{{42, "open"}}));
    g_object_unref(other);
}

TEST_F(NotifierOnABusTest, ClosingAndReplacingNameTheServersOwnId) {
    start_server();
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    ASSERT_TRUE(notifier.show(1, titled("Kept")).ok());
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 1; }));
    auto kept_id = calls("Notify")[0]["id"].get<guint32>();

    // Replaced: the server is told which of its notifications to replace.
    ASSERT_TRUE(notifier.show(2, titled("Kept, updated"), /*replaces=*/1).ok());
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 2; }));
    EXPECT_EQ(calls("Notify")[1]["replaces_id"], kept_id);

    // Closed once the server has answered, also when asked before.
    ASSERT_TRUE(notifier.show(3, titled("Short-lived")).ok());
    notifier.close(3);
    notifier.close(2);
    notifier.close(999);  // unknown: ignored
    ASSERT_TRUE(run_until([&] { return calls("CloseNotification").size() == 2; }));
    auto notify = calls("Notify");
    ASSERT_EQ(notify.size(), 3u);
    std::vector<guint32> closed;
    for (const auto& call : calls("CloseNotification")) closed.push_back(call["id"].get<guint32>());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<guint32>{kept_id, notify[2]["id"].get<guint32>()}));
}

TEST_F(NotifierOnABusTest, NotificationsOfAServerThatLeavesAreReportedGone) {
    start_server();
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    ASSERT_TRUE(notifier.show(5, titled("On screen")).ok());
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 1; }));
    stop(server_);
    ASSERT_TRUE(run_until([&] { return !reports.closed.empty(); }));
    EXPECT_EQ(reports.closed, (std::vector<std::uint64_t>{5}));
}

// The Notify calls for notifications with this summary, in order.
std::vector<Json> notify_calls(const std::vector<Json>& calls, std::string_view summary) {
    std::vector<Json> out;
    for (const auto& call : calls)
        if (call["summary"] == summary) out.push_back(call);
    return out;
}

bool contains(const std::vector<std::uint64_t>& tokens, std::uint64_t token) {
    return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

// A server that answers Notify with the id 0 names no notification: it did not
// show it. That one is reported closed, and one that is to replace it is shown
// as a new one, whether it waited for that answer or came after it.
TEST_F(NotifierOnABusTest, AnAnswerOfZeroIsAFailureAndAReplacementStillGoes) {
    start_server({"--answer-zero-to", "Refused"});
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    // Once this one has reached the server, the server's capabilities are known
    // and each later one is sent at once.
    ASSERT_TRUE(notifier.show(1, titled("Ready")).ok());
    ASSERT_TRUE(run_until([&] { return !notify_calls(calls("Notify"), "Ready").empty(); }));

    // Sent before the answer came: it waits for it.
    ASSERT_TRUE(notifier.show(2, titled("Refused")).ok());
    ASSERT_TRUE(notifier.show(3, titled("Instead"), /*replaces=*/2).ok());
    ASSERT_TRUE(run_until([&] { return !notify_calls(calls("Notify"), "Instead").empty(); }));
    EXPECT_EQ(notify_calls(calls("Notify"), "Instead")[0]["replaces_id"], 0);

    // Alone: reported closed; one sent later to replace it is shown anew.
    ASSERT_TRUE(notifier.show(4, titled("Refused")).ok());
    ASSERT_TRUE(run_until([&] { return contains(reports.closed, 4); }));
    ASSERT_TRUE(notifier.show(5, titled("Later"), /*replaces=*/4).ok());
    ASSERT_TRUE(run_until([&] { return !notify_calls(calls("Notify"), "Later").empty(); }));
    EXPECT_EQ(notify_calls(calls("Notify"), "Later")[0]["replaces_id"], 0);

    // The replaced one is not reported (its successor took its place); the shown ones are not.
    EXPECT_EQ(reports.closed, (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(notify_calls(calls("Notify"), "Refused").size(), 2u);
}

// A server that never answers Notify holds up no other notification for longer
// than the answer timeout; the unanswered one is reported closed then.
TEST_F(NotifierOnABusTest, NoNotificationWaitsForAnAnswerBeyondTheTimeout) {
    start_server({"--never-answer", "Hung"});
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports), std::chrono::seconds(1));
    ASSERT_TRUE(notifier.show(1, titled("Ready")).ok());
    ASSERT_TRUE(run_until([&] { return !notify_calls(calls("Notify"), "Ready").empty(); }));

    ASSERT_TRUE(notifier.show(2, titled("Hung")).ok());
    ASSERT_TRUE(notifier.show(3, titled("Instead"), /*replaces=*/2).ok());
    ASSERT_TRUE(run_until([&] { return !notify_calls(calls("Notify"), "Instead").empty(); }));
    EXPECT_EQ(notify_calls(calls("Notify"), "Instead")[0]["replaces_id"], 0);

    // Alone: reported closed once the timeout has passed. (On a loaded machine the
    // others' answers may come too late as well, so only this one is looked at.)
    ASSERT_TRUE(notifier.show(4, titled("Hung")).ok());
    EXPECT_TRUE(run_until([&] { return contains(reports.closed, 4); }));
}

// A server installed while the program runs takes the next notifications, in
// the order they were shown, although the bus said before that it could start
// none: the bus is asked anew when no server is known.
TEST_F(NotifierOnABusTest, AServerInstalledWhileTheProgramRunsTakesTheNextNotifications) {
    Reports reports;
    DesktopNotifier notifier("App", "com.example.app", recording(reports));
    ASSERT_TRUE(notifier.show(1, titled("Before")).ok());
    ASSERT_TRUE(run_until([&] { return contains(reports.closed, 1); }));

    // It answers its capabilities late: the notifications wait for it, queued.
    install_server({"--capabilities-delay", "0.3"});
    for (std::uint64_t token : {2, 3, 4}) {
        Status shown = notifier.show(token, titled("After " + std::to_string(token)));
        EXPECT_TRUE(shown.ok()) << token << ": " << (shown.ok() ? "" : shown.error().message);
    }
    ASSERT_TRUE(run_until([&] { return calls("Notify").size() == 3; }));
    std::vector<std::string> summaries;
    for (const auto& call : calls("Notify")) summaries.push_back(call["summary"]);
    EXPECT_EQ(summaries, (std::vector<std::string>{"After 2", "After 3", "After 4"}));
    EXPECT_EQ(reports.closed, (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace platform::gtk
