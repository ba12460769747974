// The hints of a Notify call: the application's desktop entry and the sound.
#include "notifications.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/json.hpp"

namespace platform::gtk {
namespace {

struct HintsCase {
    std::optional<std::string> sound;
    const char* expected;  // the hints as GVariant text
};

TEST(NotificationHints, NameTheSoundOrAskForSilence) {
    const std::vector<HintsCase> cases = {
        {"IM", "{'desktop-entry': <'com.example.app'>, 'sound-name': <'message-new-instant'>}"},
        {"Call", "{'desktop-entry': <'com.example.app'>, 'sound-name': <'phone-incoming-call'>}"},
        {std::nullopt, "{'desktop-entry': <'com.example.app'>, 'suppress-sound': <true>}"},
        {"bell", "{'desktop-entry': <'com.example.app'>, 'sound-name': <'bell'>}"},
    };
    for (const auto& c : cases) {
        NotificationData data;
        data.title = "t";
        data.sound = c.sound;
        GVariant* hints = g_variant_ref_sink(notification_hints(data, "com.example.app"));
        gchar* printed = g_variant_print(hints, FALSE);
        EXPECT_STREQ(printed, c.expected) << c.sound.value_or("(none)");
        g_free(printed);
        g_variant_unref(hints);
    }
}

// A private session bus for the tests of this suite, started once per process
// and ended with it; a test may put the test notification server on it.
class NotifierOnABusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (bus_.pid > 0) return;
        bus_ = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
        ASSERT_GT(bus_.pid, 0);
        std::atexit([] { stop(bus_); });
        std::string address = bus_.first_line;
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The process's session bus connection, which the notifier shares, would
        // end the process when the bus goes away at exit.
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    }

    struct Child {
        GPid pid = 0;
        std::string first_line;
    };

    // Starts a program and reads the first line it writes.
    static Child start(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        Child child;
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                      nullptr, nullptr, &child.pid,
                                      nullptr, &out, nullptr, nullptr))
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

    static void run_loop_for(std::chrono::milliseconds duration) {
        auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static std::vector<Json> calls(const std::string& log) {
        std::vector<Json> entries;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (auto entry = parse_json(line)) entries.push_back(*entry);
        return entries;
    }

    static Child bus_;

    // What the test notification server received for one notification.
    static Json receive(const NotificationData& data, bool server_reads_markup);
};

NotifierOnABusTest::Child NotifierOnABusTest::bus_;

TEST_F(NotifierOnABusTest, WithoutAServerShowingFailsAndNeverWaits) {
    DesktopNotifier notifier("App", "com.example.app");
    NotificationData data;
    data.title = "Title";
    std::optional<Error> failure;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!failure && std::chrono::steady_clock::now() < deadline) {
        auto before = std::chrono::steady_clock::now();
        Status shown = notifier.show(data);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
        if (!shown) failure = shown.error();
        run_loop_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "no desktop notification server on the session bus");
}

Json NotifierOnABusTest::receive(const NotificationData& data, bool server_reads_markup) {
    char pattern[] = "/tmp/notifier-test-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    std::string log = std::string(pattern) + "/calls.jsonl";
    std::vector<std::string> argv = {"/usr/bin/python3", QUELLMARCH_FAKE_DESKTOP_SERVICES, "--log", log, "--notifications"};
    if (server_reads_markup) argv.push_back("--body-markup");
    auto server = start(argv);
    EXPECT_EQ(server.first_line, "ready");

    DesktopNotifier notifier("Quellmarch", "com.dovrantel.quellmarch");
    run_loop_for(std::chrono::milliseconds(200));  // the server's presence and capabilities
    EXPECT_TRUE(notifier.show(data).ok());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls(log).empty() && std::chrono::steady_clock::now() < deadline)
        run_loop_for(std::chrono::milliseconds(20));
    stop(server);
    auto received = calls(log);
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(received.size(), 1u);
    return received.empty() ? Json() : received[0];
}

TEST_F(NotifierOnABusTest, TheServerReceivesTitleBodyIdentityAndSound) {
    NotificationData data;
    data.title = "Call from Grace";
    data.body = "Incoming <b>call</b> & more";
    data.sound = "Call";
    Json call = receive(data, /*server_reads_markup=*/false);
    EXPECT_EQ(call["app_name"], "Quellmarch");
    EXPECT_EQ(call["summary"], "Call from Grace");
    EXPECT_EQ(call["body"], "Incoming <b>call</b> & more");
    EXPECT_EQ(call["hints"], (Json{{"desktop-entry", "com.dovrantel.quellmarch"}, {"sound-name", "phone-incoming-call"}}));
    EXPECT_EQ(call["expire_timeout"], -1);
}

TEST_F(NotifierOnABusTest, AServerThatReadsMarkupGetsTheBodyEscapedSoItShowsAsSent) {
    NotificationData data;
    data.title = "Tom & Jerry <3";
    data.body = "Incoming <b>call</b> & more";
    Json call = receive(data, /*server_reads_markup=*/true);
    EXPECT_EQ(call["summary"], "Tom & Jerry <3");  // the summary is never markup
    EXPECT_EQ(call["body"], "Incoming &lt;b&gt;call&lt;/b&gt; &amp; more");
}

}  // namespace
}  // namespace platform::gtk
