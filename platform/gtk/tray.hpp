// The tray icon: a StatusNotifierItem on the session bus, spoken directly over
// GDBus, with its menu served over com.canonical.dbusmenu by libdbusmenu-glib.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform_core/state.hpp"

namespace platform::gtk {

// The pixels of an RGBA image as one StatusNotifierItem pixmap: ARGB32 in
// network byte order (alpha, red, green, blue per pixel), rows from the top.
std::vector<std::uint8_t> argb32_pixels(const RgbaImage& image);

// A menu item's text as a dbusmenu label: underscores are doubled, so that
// none of them is taken for an access-key mark.
std::string dbusmenu_label(const std::string& text);

class StatusNotifierTray {
public:
    // Exports the item and its menu on the event-loop thread and registers the item
    // with the StatusNotifierWatcher as soon as there is one (again whenever a new
    // watcher appears). Only a missing session bus is an error. `number` tells the
    // process's trays apart (1 for the first).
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
    void register_with_watcher();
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
    bool name_owned_ = false;
    bool watcher_present_ = false;

    DbusmenuServer* menu_server_ = nullptr;
    DbusmenuMenuitem* menu_root_ = nullptr;
    GtkWidget* popup_ = nullptr;  // the same menu, shown by the item itself when a host asks it to
    std::vector<std::unique_ptr<MenuEntry>> entries_;
};

}  // namespace platform::gtk
