#include "notifications.hpp"

#include <cstring>

#include "platform/text.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";

// Drops the server's answer: the notification's id is not used, and an error
// (no server after all, a server that refuses) has nobody left to tell.
void on_notify_answer(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply) g_variant_unref(reply);
}

}  // namespace

GVariant* notification_hints(const NotificationData& data, const std::string& desktop_entry) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(lossy_utf8(desktop_entry).c_str()));
    if (!data.sound) {
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    } else {
        std::string sound_name = *data.sound == "IM"     ? "message-new-instant"
                                 : *data.sound == "Call" ? "phone-incoming-call"
                                                         : lossy_utf8(*data.sound);
        g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(sound_name.c_str()));
    }
    return g_variant_builder_end(&hints);
}

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        bus_error_ = std::string("no session bus for desktop notifications: ") + (error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return;
    }
    // Whether a server runs, and whether the bus could start one, is learnt in the
    // background and kept up to date, so that showing never asks and waits.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kServerName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_server_appeared,
                                               on_server_vanished, this, nullptr);
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, on_activatable_names, this);
}

DesktopNotifier::~DesktopNotifier() {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (bus_) g_object_unref(bus_);
}

void DesktopNotifier::on_server_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    static_cast<DesktopNotifier*>(self)->running_ = Answer::Yes;
    g_dbus_connection_call(bus, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, self);
}

void DesktopNotifier::on_server_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* notifier = static_cast<DesktopNotifier*>(self);
    notifier->running_ = Answer::No;
    notifier->body_markup_ = false;
}

void DesktopNotifier::on_capabilities(GObject* source, GAsyncResult* result, gpointer self) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;
    GVariantIter* capabilities = nullptr;
    const gchar* capability = nullptr;
    bool markup = false;
    g_variant_get(reply, "(as)", &capabilities);
    while (g_variant_iter_loop(capabilities, "&s", &capability))
        if (std::strcmp(capability, "body-markup") == 0) markup = true;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    static_cast<DesktopNotifier*>(self)->body_markup_ = markup;
}

void DesktopNotifier::on_activatable_names(GObject* source, GAsyncResult* result, gpointer self) {
    auto* notifier = static_cast<DesktopNotifier*>(self);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool found = false;
    if (reply) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (g_variant_iter_loop(names, "&s", &name))
            if (std::strcmp(name, kServerName) == 0) found = true;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    notifier->activatable_ = found ? Answer::Yes : Answer::No;
}

Status DesktopNotifier::show(const NotificationData& data) {
    if (!bus_) return make_error(bus_error_);
    if (running_ == Answer::No && activatable_ == Answer::No)
        return make_error("no desktop notification server on the session bus");

    // D-Bus strings must be UTF-8; the page's texts always are, other callers' may not be.
    std::string summary = lossy_utf8(data.title.value_or(""));
    std::string body = lossy_utf8(data.body.value_or(""));
    if (body_markup_) {
        gchar* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariant* parameters = g_variant_new("(susssas@a{sv}i)", lossy_utf8(app_name_).c_str(), 0u, "", summary.c_str(), body.c_str(),
                                         &actions, notification_hints(data, desktop_entry_), -1);
    // Sent at once; the answer comes back on the event loop and is dropped.
    g_dbus_connection_call(bus_, kServerName, kServerPath, kServerInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_answer, nullptr);
    return {};
}

}  // namespace platform::gtk
