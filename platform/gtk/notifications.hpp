// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications), sent without waiting for it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace platform::gtk {

// The Notify call's hints: the application's desktop entry, the urgency, and the
// sound: "IM" and "Call" become the freedesktop sound names "message-new-instant"
// and "phone-incoming-call", any other name is passed on as a sound name, and no
// name asks for silence.
GVariant* notification_hints(const NotificationData& data, const std::string& desktop_entry);

// A text as a D-Bus string can carry it: valid UTF-8 without NUL. Ill-formed
// bytes and each NUL become U+FFFD; nothing after them is lost.
std::string bus_text(std::string_view text);

class DesktopNotifier {
public:
    // What the server tells of a notification that this program showed, by its token.
    struct Reports {
        std::function<void(std::uint64_t token)> closed;  // gone from the desktop, or never shown
        std::function<void(std::uint64_t token, std::string action_id)> action;
    };

    // How long a Notify call waits for the server's answer (the bus's usual call
    // timeout). A notification that is to replace one whose answer has not come
    // waits no longer than this; then it is shown as a new one.
    static constexpr std::chrono::milliseconds kAnswerTimeout = std::chrono::seconds(25);

    // app_name and desktop_entry identify the application to the server (its
    // product name and its identifier, the name of its desktop entry).
    DesktopNotifier(std::string app_name, std::string desktop_entry, Reports reports = {},
                    std::chrono::milliseconds answer_timeout = kAnswerTimeout);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends the notification and returns at once. The body is shown as the text it
    // is, also by a server that reads markup: the server's capabilities are learnt
    // before anything is sent to it, and the notification goes to the very server
    // that answered (one that restarts meanwhile is asked again). While no server's
    // capabilities are known, the bus is asked for them anew with each notification:
    // it starts a server that it can start, also one installed since the program
    // started. The only error is that there is no session bus. A notification that
    // no server takes (none runs and the bus can start none), or that the server
    // refuses later (an error, no answer in time, or the id 0, which names no
    // notification), is reported closed.
    Status show(std::uint64_t token, const NotificationData& data, std::optional<std::uint64_t> replaces = {});
    // Takes a notification off the desktop; unknown tokens are ignored.
    void close(std::uint64_t token);

private:
    struct Queued {
        std::uint64_t token;
        NotificationData data;
        std::optional<std::uint64_t> replaces;
        int attempts = 0;
    };
    // A notification sent to a server: which one (its unique bus name), and the id
    // it answered with (0 until the answer comes; an answer of 0 is a failure).
    struct Sent {
        std::string server;
        std::uint32_t id = 0;
        bool close_requested = false;
        Queued request;
        // A notification that replaces this one before its id is known waits for it.
        std::optional<Queued> replacement;
    };
    struct Server {
        std::string name;
        bool body_markup = false;
    };
    struct NotifyCall;

    static void on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self);
    static void on_server_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self);
    static void on_notify_answer(GObject* source, GAsyncResult* result, gpointer call);
    static void on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar* signal, GVariant* parameters, gpointer self);

    // Sends what is queued to the server whose capabilities are known, or asks
    // for them first (once at a time).
    void dispatch_locked();
    void ask_capabilities_locked();
    void send_queued_locked();
    void send_close_locked(const std::string& server, std::uint32_t id);
    // Notifications of servers other than `keep` are gone with their server.
    std::vector<std::uint64_t> forget_servers_except_locked(const std::string& keep);
    void report_closed(const std::vector<std::uint64_t>& tokens);

    // The queue and the sent ones are kept with indexes, so that no request or
    // report searches through all the notifications on the desktop.
    void enqueue_locked(Queued queued, bool first = false);
    void drop_queued_locked(std::uint64_t token);
    void answered_locked(std::map<std::uint64_t, Sent>::iterator sent, std::uint32_t id);
    void wait_to_replace_locked(std::map<std::uint64_t, Sent>::iterator sent, Queued replacement);
    std::optional<Queued> take_replacement_locked(Sent& sent);
    void forget_sent_locked(std::map<std::uint64_t, Sent>::iterator sent);

    std::string app_name_;
    std::string desktop_entry_;
    Reports reports_;
    int answer_timeout_ms_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::string bus_error_;
    guint watch_id_ = 0;
    guint signals_id_ = 0;

    std::mutex mutex_;
    std::optional<Server> server_;  // the server whose capabilities are known
    bool asking_ = false;
    std::list<Queued> queue_;  // waiting for a server's capabilities, in order
    std::unordered_map<std::uint64_t, std::list<Queued>::iterator> queued_;  // by token
    std::map<std::uint64_t, Sent> sent_;
    // The answered ones by (server, id), which the server's signals name.
    std::map<std::pair<std::string, std::uint32_t>, std::uint64_t> sent_ids_;
    // The token of each replacement that waits, to the token of the one it waits for.
    std::unordered_map<std::uint64_t, std::uint64_t> waiting_;
};

}  // namespace platform::gtk
