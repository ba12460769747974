// The tray icon: a StatusNotifierItem on the session bus, spoken directly over
// GDBus, with its menu served over com.canonical.dbusmenu by libdbusmenu-glib.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_core/state.hpp"

namespace platform::gtk {

// The pixels of an RGBA image as one StatusNotifierItem pixmap: ARGB32 in
// network byte order (alpha, red, green, blue per pixel), rows from the top.
std::vector<std::uint8_t> argb32_pixels(const RgbaImage& image);

// How long the item waits before it tries again to register with a watcher that
// refused its `tries` tries so far; nothing once it has tried enough with that
// watcher.
std::optional<unsigned> registration_retry_delay_ms(unsigned tries);

// A menu item's text as a dbusmenu label: underscores are doubled, so that
// none of them is taken for an access-key mark.
std::string dbusmenu_label(const std::string& text);

class StatusNotifierTray {
public:
    // Exports the item and its menu on the event-loop thread and registers the item
    // with the StatusNotifierWatcher as soon as there is one (again whenever a new
    // watcher appears or a host registers with it). Only a missing session bus is
    // an error. `number` tells the process's trays apart (1 for the first).
    static Result<std::unique_ptr<StatusNotifierTray>> create(std::weak_ptr<detail::AppState> app,
                                                              const TrayBuilder::Options& options, unsigned number);
    ~StatusNotifierTray();
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // Writes out what is queued for the session bus, the answer to a menu click
    // among it: a worker thread sends it, and the process may end right after
    // the click that chose "Quit".
    void flush() const;

private:
    struct MenuEntry;

    StatusNotifierTray(std::weak_ptr<detail::AppState> app, const TrayBuilder::Options& options, unsigned number);
    Status export_item();
    void build_menus();
    void start_registration();
    void stop_registration();
    void try_registration();
    void retry_registration_later();
    void popup_menu(int x, int y);

    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                     const gchar* property, GError** error, gpointer self);
    static void on_name_acquired(GDBusConnection*, const gchar* name, gpointer self);
    static void on_name_lost(GDBusConnection*, const gchar* name, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar* name, gpointer self);
    static void on_host_registered(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                   const gchar* signal, GVariant* parameters, gpointer self);
    static void on_registration_answered(GObject* bus, GAsyncResult* result, gpointer self);

    std::weak_ptr<detail::AppState> app_;
    std::string title_;
    std::string tooltip_;
    std::string item_id_;
    std::uint32_t icon_width_ = 0;
    std::uint32_t icon_height_ = 0;
    std::vector<std::uint8_t> icon_argb_;
    std::vector<detail::MenuItemState> items_;  // in menu order

    std::string bus_name_;      // the well-known name the item owns
    std::string item_path_;     // where the item is exported
    std::string menu_path_;     // where its menu is exported
    bool register_by_name_ = true;  // the first tray registers its name, later ones their path

    GDBusConnection* bus_ = nullptr;
    guint object_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    guint host_signal_id_ = 0;
    bool name_owned_ = false;
    std::string watcher_owner_;  // the watcher's unique name, empty while there is none

    // One round of registration with the current watcher: its calls are cancelled
    // when the round ends (the watcher goes, a new round starts, the tray goes),
    // so that no answer reaches a tray that is gone or a round that is over.
    GCancellable* registration_ = nullptr;
    guint retry_source_ = 0;
    unsigned registration_tries_ = 0;

    DbusmenuServer* menu_server_ = nullptr;
    DbusmenuMenuitem* menu_root_ = nullptr;
    GtkWidget* popup_ = nullptr;  // the same menu, shown by the item itself when a host asks it to
    std::vector<std::unique_ptr<MenuEntry>> entries_;
};

}  // namespace platform::gtk
