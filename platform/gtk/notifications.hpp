// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications), sent without waiting for it.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <string>

#include "platform/app.hpp"

namespace platform::gtk {

// The Notify call's hints for a sound of NotificationData: "IM" and "Call" become
// the freedesktop sound names "message-new-instant" and "phone-incoming-call", any
// other name is passed on as a sound name, and no name asks for silence.
GVariant* notification_hints(const NotificationData& data, const std::string& desktop_entry);

class DesktopNotifier {
public:
    // app_name and desktop_entry identify the application to the server (its
    // product name and its identifier, the name of its desktop entry).
    DesktopNotifier(std::string app_name, std::string desktop_entry);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends the notification and returns at once. The body is shown as the text it
    // is, also by a server that reads markup. Errors: no session bus, or no
    // notification server on it (neither running nor startable by the bus).
    // What the server answers later is not waited for.
    Status show(const NotificationData& data);

private:
    static void on_server_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_server_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_activatable_names(GObject* source, GAsyncResult* result, gpointer self);
    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer self);

    std::string app_name_;
    std::string desktop_entry_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_error_;
    guint watch_id_ = 0;
    // Unknown until the bus has answered; a notification is sent while unknown.
    enum class Answer { Unknown, Yes, No };
    std::atomic<Answer> running_{Answer::Unknown};
    std::atomic<Answer> activatable_{Answer::Unknown};
    // A server that reads markup in the body would otherwise take "<" and "&" in
    // the page's text for markup; its texts are escaped so the user sees them as sent.
    std::atomic<bool> body_markup_{false};
};

}  // namespace platform::gtk
