#include "notifications.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/text.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// A notification whose server went away before it was shown is sent again, to
// the server that follows, this many times at most.
constexpr int kMostAttempts = 3;

// The server left the bus (or never answered before leaving): another one may
// take its place.
bool server_went_away(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED);
}

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

std::string bus_text(std::string_view text) {
    std::string valid = lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        if (c == '\0') out += "\xEF\xBF\xBD";
        else out += c;
    }
    return out;
}

GVariant* notification_hints(const NotificationData& data, const std::string& desktop_entry) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(bus_text(desktop_entry).c_str()));
    if (!data.sound) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    } else {
        std::string sound_name = *data.sound == "IM"     ? "message-new-instant"
                                 : *data.sound == "Call" ? "phone-incoming-call"
                                                         : bus_text(*data.sound);
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound_name.c_str()));
    }
    if (data.urgency) {
        guchar level = *data.urgency == NotificationUrgency::Low ? 0 : *data.urgency == NotificationUrgency::Normal ? 1 : 2;
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(level));
    }
    return g_variant_builder_end(&hints);
}

// One Notify call in flight. It outlives nothing: when the notifier goes first,
// the call is cancelled and its answer touches only this record.
struct DesktopNotifier::NotifyCall {
    DesktopNotifier* notifier;
    std::uint64_t token;
};

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry, Reports reports,
                                 std::chrono::milliseconds answer_timeout)
    : app_name_(std::move(app_name)),
      desktop_entry_(std::move(desktop_entry)),
      reports_(std::move(reports)),
      answer_timeout_ms_(static_cast<int>(
          std::clamp<std::chrono::milliseconds::rep>(answer_timeout.count(), 1, std::numeric_limits<int>::max()))) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        bus_error_ = std::string("no session bus for desktop notifications: ") + (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    cancellable_ = g_cancellable_new();
    // Which server owns the name is followed, so that the notifications of one
    // that leaves or is replaced are known to be gone. Whether the bus could start
    // one is not asked ahead: an answer kept from earlier would miss a server
    // installed since, and the bus, when asked for the capabilities of a server
    // that does not run, reads its service folders again.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared,
                                               on_server_vanished, this, nullptr);
    // Every sender is heard; each signal is matched to the server that a
    // notification was sent to, so that no other peer can close it or act for it.
    signals_id_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kServerInterface, nullptr, kServerPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal, this, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
    if (cancellable_) {
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    if (signals_id_) g_dbus_connection_signal_unsubscribe(bus_, signals_id_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (bus_) g_object_unref(bus_);
}

// --- What the bus tells --------------------------------------------------------------

void DesktopNotifier::on_server_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* notifier = static_cast<DesktopNotifier*>(self);
    std::vector<std::uint64_t> gone;
    {
        std::lock_guard lock(notifier->mutex_);
        if (notifier->server_ && notifier->server_->name != owner) notifier->server_.reset();
        gone = notifier->forget_servers_except_locked(owner);
        if (!notifier->queue_.empty()) notifier->dispatch_locked();
    }
    notifier->report_closed(gone);
}

void DesktopNotifier::on_server_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* notifier = static_cast<DesktopNotifier*>(self);
    std::vector<std::uint64_t> gone;
    {
        std::lock_guard lock(notifier->mutex_);
        notifier->server_.reset();
        gone = notifier->forget_servers_except_locked({});
    }
    notifier->report_closed(gone);
}

void DesktopNotifier::on_server_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                       const gchar* signal, GVariant* parameters, gpointer self) {
    auto* notifier = static_cast<DesktopNotifier*>(self);
    bool closed = std::strcmp(signal, "NotificationClosed") == 0;
    bool action = std::strcmp(signal, "ActionInvoked") == 0;
    if (!sender || (closed && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) ||
        (action && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) || (!closed && !action))
        return;
    guint32 id = 0;
    const gchar* action_id = nullptr;
    if (closed) g_variant_get(parameters, "(uu)", &id, nullptr);
    else g_variant_get(parameters, "(u&s)", &id, &action_id);
    if (id == 0) return;

    std::optional<std::uint64_t> token;
    {
        std::lock_guard lock(notifier->mutex_);
        auto found = notifier->sent_ids_.find({sender, id});
        if (found != notifier->sent_ids_.end()) {
            token = found->second;
            if (closed) notifier->forget_sent_locked(notifier->sent_.find(found->second));
        }
    }
    if (!token) return;
    if (closed) notifier->report_closed({*token});
    else if (notifier->reports_.action) notifier->reports_.action(*token, action_id);
}

// --- Capabilities, then sending ---------------------------------------------------------

void DesktopNotifier::ask_capabilities_locked() {
    asking_ = true;
    // Asked of the well-known name, which starts a server that the bus can start;
    // the answer comes from the one server that will then get the notifications.
    GDBusMessage* message = g_dbus_message_new_method_call(kServerName, kServerPath, kServerInterface, "GetCapabilities");
    g_dbus_connection_send_message_with_reply(bus_, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, cancellable_,
                                              on_capabilities, this);
    g_object_unref(message);
}

void DesktopNotifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply && cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto* notifier = static_cast<DesktopNotifier*>(self);
    if (reply && g_dbus_message_to_gerror(reply, &error)) {
        g_object_unref(reply);
        reply = nullptr;
    }
    std::vector<std::uint64_t> dropped;
    {
        std::lock_guard lock(notifier->mutex_);
        notifier->asking_ = false;
        GVariant* body = reply ? g_dbus_message_get_body(reply) : nullptr;
        const gchar* sender = reply ? g_dbus_message_get_sender(reply) : nullptr;
        if (body && sender && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
            Server server{sender, false};
            GVariantIter* capabilities = nullptr;
            const gchar* capability = nullptr;
            g_variant_get(body, "(as)", &capabilities);
            while (g_variant_iter_loop(capabilities, "&s", &capability))
                if (std::strcmp(capability, "body-markup") == 0) server.body_markup = true;
            g_variant_iter_free(capabilities);
            notifier->server_ = std::move(server);
            notifier->send_queued_locked();
        } else {
            // A server that left before it answered may have been replaced, and a
            // name that nobody owns may be taken a moment later: ask again, a few
            // times. Anything else (a server that fails to start or does not
            // answer) ends the waiting notifications.
            bool again = error && server_went_away(error);
            for (auto it = notifier->queue_.begin(); it != notifier->queue_.end();) {
                if (again && ++it->attempts < kMostAttempts) {
                    ++it;
                    continue;
                }
                dropped.push_back(it->token);
                notifier->queued_.erase(it->token);
                it = notifier->queue_.erase(it);
            }
            if (!notifier->queue_.empty()) notifier->ask_capabilities_locked();
        }
    }
    if (error) g_error_free(error);
    if (reply) g_object_unref(reply);
    notifier->report_closed(dropped);
}

void DesktopNotifier::dispatch_locked() {
    if (server_) send_queued_locked();
    else if (!asking_) ask_capabilities_locked();
}

void DesktopNotifier::send_queued_locked() {
    const Server& server = *server_;
    while (!queue_.empty()) {
        Queued queued = std::move(queue_.front());
        queued_.erase(queued.token);
        queue_.pop_front();

        // The notification it replaces: its id when that one is on this server; one
        // whose id is still to come is waited for.
        guint32 replaces_id = 0;
        if (queued.replaces) {
            auto old = sent_.find(*queued.replaces);
            if (old != sent_.end()) {
                if (old->second.id == 0 && old->second.server == server.name) {
                    wait_to_replace_locked(old, std::move(queued));
                    continue;
                }
                if (old->second.server == server.name) replaces_id = old->second.id;
                forget_sent_locked(old);  // replaced, or gone with another server
            }
        }

        const NotificationData& data = queued.data;
        std::string summary = bus_text(data.title.value_or(""));
        std::string body = bus_text(data.body.value_or(""));
        if (server.body_markup) {
            gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        for (const auto& action : data.actions) {
            g_variant_builder_add(&actions, "s", bus_text(action.id).c_str());
            g_variant_builder_add(&actions, "s", bus_text(action.title).c_str());
        }
        GVariant* parameters =
            g_variant_new("(susssas@a{sv}i)", bus_text(app_name_).c_str(), replaces_id, "", summary.c_str(),
                          body.c_str(), &actions, notification_hints(data, desktop_entry_), -1);
        std::uint64_t token = queued.token;
        if (auto same = sent_.find(token); same != sent_.end()) forget_sent_locked(same);
        sent_.emplace(token, Sent{server.name, 0, false, std::move(queued)});
        // To the server that answered, never started anew: the escaping fits it.
        g_dbus_connection_call(bus_, server.name.c_str(), kServerPath, kServerInterface, "Notify", parameters,
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, answer_timeout_ms_,
                               cancellable_, on_notify_answer, new NotifyCall{this, token});
    }
}

void DesktopNotifier::on_notify_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply && cancelled(error)) {
        g_error_free(error);
        return;
    }
    DesktopNotifier* notifier = call->notifier;
    // An id of 0 names no notification: the server did not show it, as if it had failed.
    std::uint32_t id = 0;
    if (reply) g_variant_get(reply, "(u)", &id);
    const bool shown = id != 0;
    std::vector<std::uint64_t> dropped;
    {
        std::lock_guard lock(notifier->mutex_);
        auto it = notifier->sent_.find(call->token);
        if (it != notifier->sent_.end() && it->second.replacement) {
            // Superseded before its answer came: the replacement goes now, in its place.
            Queued replacement = *notifier->take_replacement_locked(it->second);
            if (shown) {
                notifier->answered_locked(it, id);
            } else {
                replacement.replaces.reset();
                notifier->forget_sent_locked(it);
            }
            notifier->enqueue_locked(std::move(replacement), /*first=*/true);
            notifier->dispatch_locked();
        } else if (it != notifier->sent_.end()) {
            if (shown) {
                notifier->answered_locked(it, id);
                if (it->second.close_requested) {
                    notifier->send_close_locked(it->second.server, id);
                    notifier->forget_sent_locked(it);
                }
            } else if (!reply && server_went_away(error) && !it->second.close_requested &&
                       it->second.request.attempts + 1 < kMostAttempts) {
                // Sent again once a server's capabilities are known anew.
                Queued again = std::move(it->second.request);
                ++again.attempts;
                if (notifier->server_ && notifier->server_->name == it->second.server) notifier->server_.reset();
                notifier->forget_sent_locked(it);
                notifier->enqueue_locked(std::move(again));
                notifier->dispatch_locked();
            } else {
                dropped.push_back(call->token);
                notifier->forget_sent_locked(it);
            }
        }
    }
    if (error) g_error_free(error);
    if (reply) g_variant_unref(reply);
    notifier->report_closed(dropped);
}

void DesktopNotifier::send_close_locked(const std::string& server, std::uint32_t id) {
    g_dbus_connection_call(bus_, server.c_str(), kServerPath, kServerInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                           nullptr);
}

std::vector<std::uint64_t> DesktopNotifier::forget_servers_except_locked(const std::string& keep) {
    std::vector<std::uint64_t> gone;
    for (auto it = sent_.begin(); it != sent_.end();) {
        auto next = std::next(it);
        // An unanswered one is settled by its answer.
        if (it->second.id != 0 && it->second.server != keep) {
            gone.push_back(it->first);
            forget_sent_locked(it);
        }
        it = next;
    }
    return gone;
}

void DesktopNotifier::report_closed(const std::vector<std::uint64_t>& tokens) {
    if (!reports_.closed) return;
    for (std::uint64_t token : tokens) reports_.closed(token);
}

// --- Requests ------------------------------------------------------------------------

Status DesktopNotifier::show(std::uint64_t token, const NotificationData& data, std::optional<std::uint64_t> replaces) {
    if (!bus_) return make_error(bus_error_);
    std::lock_guard lock(mutex_);
    if (replaces) {
        // One that is replaced before it was sent is never sent.
        drop_queued_locked(*replaces);
        // One that waits to replace another gives way to this one.
        auto waiting = waiting_.find(*replaces);
        if (waiting != waiting_.end()) {
            std::uint64_t waited_for = waiting->second;
            wait_to_replace_locked(sent_.find(waited_for), Queued{token, data, waited_for, 0});
            return {};
        }
    }
    enqueue_locked(Queued{token, data, replaces, 0});
    dispatch_locked();
    return {};
}

void DesktopNotifier::close(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    drop_queued_locked(token);
    if (auto waiting = waiting_.find(token); waiting != waiting_.end()) {
        // Neither the replacement nor the one it replaces stays.
        auto old = sent_.find(waiting->second);
        take_replacement_locked(old->second);
        old->second.close_requested = true;
    }
    auto it = sent_.find(token);
    if (it == sent_.end()) return;
    if (it->second.id == 0) {
        it->second.close_requested = true;  // closed as soon as the server answers
        return;
    }
    send_close_locked(it->second.server, it->second.id);
    forget_sent_locked(it);
}

// --- Indexes ---------------------------------------------------------------------------

void DesktopNotifier::enqueue_locked(Queued queued, bool first) {
    std::uint64_t token = queued.token;
    auto place = queue_.insert(first ? queue_.begin() : queue_.end(), std::move(queued));
    queued_[token] = place;
}

void DesktopNotifier::drop_queued_locked(std::uint64_t token) {
    auto found = queued_.find(token);
    if (found == queued_.end()) return;
    queue_.erase(found->second);
    queued_.erase(found);
}

void DesktopNotifier::answered_locked(std::map<std::uint64_t, Sent>::iterator sent, std::uint32_t id) {
    sent->second.id = id;
    sent_ids_[{sent->second.server, id}] = sent->first;
}

void DesktopNotifier::wait_to_replace_locked(std::map<std::uint64_t, Sent>::iterator sent, Queued replacement) {
    take_replacement_locked(sent->second);
    waiting_[replacement.token] = sent->first;
    sent->second.replacement = std::move(replacement);
}

std::optional<DesktopNotifier::Queued> DesktopNotifier::take_replacement_locked(Sent& sent) {
    if (!sent.replacement) return std::nullopt;
    std::optional<Queued> replacement = std::move(sent.replacement);
    sent.replacement.reset();
    waiting_.erase(replacement->token);
    return replacement;
}

void DesktopNotifier::forget_sent_locked(std::map<std::uint64_t, Sent>::iterator sent) {
    if (sent->second.id != 0) {
        // Another one may have been given the same id since (a server that reuses them).
        auto named = sent_ids_.find({sent->second.server, sent->second.id});
        if (named != sent_ids_.end() && named->second == sent->first) sent_ids_.erase(named);
    }
    take_replacement_locked(sent->second);
    sent_.erase(sent);
}

}  // namespace platform::gtk
