#include "tray.hpp"

#include <unistd.h>

#include <algorithm>

#include "gtk_app.hpp"
#include "platform/text.hpp"

namespace platform::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr unsigned kRegistrationTries = 8;
constexpr unsigned kFirstRetryDelayMs = 100;
constexpr unsigned kLongestRetryDelayMs = 3200;

constexpr const char* kItemIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr);
    return node->interfaces[0];
}

// The pixmap list of an icon: one pixmap, or none when there is no image.
GVariant* pixmaps(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& argb) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!argb.empty()) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(width), static_cast<gint32>(height), bytes);
    }
    return g_variant_builder_end(&list);
}

}  // namespace

// What a chosen menu item needs to reach the application's menu handlers.
struct StatusNotifierTray::MenuEntry {
    std::weak_ptr<detail::AppState> app;
    std::string id;

    void choose() const {
        if (auto state = app.lock()) detail::dispatch_menu_event(state, id);
    }
};

std::vector<std::uint8_t> argb32_pixels(const RgbaImage& image) {
    std::span<const std::uint8_t> rgba = image.rgba();
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

// A watcher may own its name a moment before its object answers (Debian's
// status-notifier-watcher refuses with UnknownObject then), so a refused
// registration is tried again, each time after twice the pause before, up to
// a few seconds. A watcher that keeps refusing is left alone after these tries,
// until it announces a host or its name gets a new owner.
std::optional<unsigned> registration_retry_delay_ms(unsigned tries) {
    if (tries == 0 || tries >= kRegistrationTries) return std::nullopt;
    return std::min(kFirstRetryDelayMs << (tries - 1), kLongestRetryDelayMs);
}

std::string dbusmenu_label(const std::string& text) {
    std::string label;
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

StatusNotifierTray::StatusNotifierTray(std::weak_ptr<detail::AppState> app, const TrayBuilder::Options& options,
                                       unsigned number)
    : app_(std::move(app)) {
    auto state = app_.lock();
    const ShellConfig& config = state->context.config;
    // D-Bus strings must be UTF-8.
    title_ = lossy_utf8(options.title.value_or(config.product_name.value_or(state->context.package.name)));
    tooltip_ = lossy_utf8(options.tooltip.value_or(""));
    item_id_ = lossy_utf8(number == 1 ? config.identifier : config.identifier + "-" + options.id);
    if (options.icon) {
        icon_width_ = options.icon->width();
        icon_height_ = options.icon->height();
        icon_argb_ = argb32_pixels(*options.icon);
    }
    if (options.menu)
        for (const MenuItem& item : options.menu->items()) {
            items_.push_back(*item.state());
            items_.back().text = lossy_utf8(items_.back().text);
        }

    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(number);
    item_path_ = number == 1 ? "/StatusNotifierItem" : "/StatusNotifierItem/" + std::to_string(number);
    menu_path_ = number == 1 ? "/MenuBar" : "/MenuBar/" + std::to_string(number);
    register_by_name_ = number == 1;
}

Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::create(std::weak_ptr<detail::AppState> app,
                                                                       const TrayBuilder::Options& options,
                                                                       unsigned number) {
    std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(std::move(app), options, number));
    Status status;
    run_on_loop([&] {
        status = tray->export_item();
        if (status) tray->build_menus();
    });
    if (!status) return status.error();
    return tray;
}

Status StatusNotifierTray::export_item() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        Error result{std::string("no session bus for the tray icon: ") + (error ? error->message : "unknown error")};
        if (error) g_error_free(error);
        return result;
    }
    static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, item_path_.c_str(), item_interface_info(), &vtable, this,
                                                   nullptr, &error);
    if (!object_id_) {
        Error result{std::string("cannot export the tray icon: ") + (error ? error->message : "unknown error")};
        if (error) g_error_free(error);
        return result;
    }
    own_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                           on_name_acquired, on_name_lost, this, nullptr);
    // A host that comes to a running watcher may have missed the item: the item
    // registers again when the watcher announces one.
    host_signal_id_ = g_dbus_connection_signal_subscribe(bus_, kWatcherName, kWatcherName, "StatusNotifierHostRegistered",
                                                         kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_host_registered, this, nullptr);
    // No watcher yet is no failure: the item registers whenever one appears.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, this, nullptr);
    return {};
}

void StatusNotifierTray::build_menus() {
    menu_root_ = dbusmenu_menuitem_new();
    popup_ = gtk_menu_new();
    g_object_ref_sink(popup_);
    for (const auto& item : items_) {
        auto& entry = entries_.emplace_back(std::make_unique<MenuEntry>(MenuEntry{app_, item.id}));

        DbusmenuMenuitem* remote = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(remote, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(item.text).c_str());
        dbusmenu_menuitem_property_set_bool(remote, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
        g_signal_connect_swapped(remote, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(+[](MenuEntry* chosen) { chosen->choose(); }), entry.get());
        dbusmenu_menuitem_child_append(menu_root_, remote);
        g_object_unref(remote);

        GtkWidget* local = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(local, item.enabled);
        g_signal_connect_swapped(local, "activate", G_CALLBACK(+[](MenuEntry* chosen) { chosen->choose(); }),
                                 entry.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(popup_), local);
    }
    gtk_widget_show_all(popup_);
    menu_server_ = dbusmenu_server_new(menu_path_.c_str());
    dbusmenu_server_set_root(menu_server_, menu_root_);
}

StatusNotifierTray::~StatusNotifierTray() {
    stop_registration();
    if (host_signal_id_) g_dbus_connection_signal_unsubscribe(bus_, host_signal_id_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (own_id_) g_bus_unown_name(own_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    if (popup_) {
        gtk_widget_destroy(popup_);
        g_object_unref(popup_);
    }
    if (bus_) g_object_unref(bus_);
}

void StatusNotifierTray::flush() const {
    if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Starts a new round of registration with the watcher that owns its name now,
// ending any earlier round.
void StatusNotifierTray::start_registration() {
    stop_registration();
    if (watcher_owner_.empty() || (register_by_name_ && !name_owned_)) return;
    registration_ = g_cancellable_new();
    registration_tries_ = 0;
    try_registration();
}

void StatusNotifierTray::stop_registration() {
    if (retry_source_) g_source_remove(retry_source_);
    retry_source_ = 0;
    if (registration_) {
        g_cancellable_cancel(registration_);
        g_object_unref(registration_);
        registration_ = nullptr;
    }
}

void StatusNotifierTray::try_registration() {
    ++registration_tries_;
    const std::string& service = register_by_name_ ? bus_name_ : item_path_;
    // To the owner that this round is for: a later owner gets a round of its own.
    g_dbus_connection_call(bus_, watcher_owner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, registration_,
                           on_registration_answered, this);
}

void StatusNotifierTray::on_registration_answered(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // A cancelled call belongs to a round that is over, perhaps of a tray that is gone.
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<StatusNotifierTray*>(self)->retry_registration_later();
}

void StatusNotifierTray::retry_registration_later() {
    std::optional<unsigned> delay = registration_retry_delay_ms(registration_tries_);
    if (!delay) return;
    retry_source_ = g_timeout_add(*delay,
                                  [](gpointer self) -> gboolean {
                                      auto* tray = static_cast<StatusNotifierTray*>(self);
                                      tray->retry_source_ = 0;
                                      tray->try_registration();
                                      return G_SOURCE_REMOVE;
                                  },
                                  this);
}

void StatusNotifierTray::on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->name_owned_ = true;
    tray->start_registration();
}

// Should the name be taken after all, the item registers by its path instead:
// the watcher then finds it on the connection that registers it.
void StatusNotifierTray::on_name_lost(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    if (!tray->register_by_name_ || tray->bus_ == nullptr) return;
    tray->name_owned_ = false;
    tray->register_by_name_ = false;
    tray->start_registration();
}

// A watcher that restarts, or is replaced, keeps no item of its predecessor: each
// owner of the name gets the item anew.
void StatusNotifierTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcher_owner_ = owner;
    tray->start_registration();
}

void StatusNotifierTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    tray->watcher_owner_.clear();
    tray->stop_registration();
}

// Watchers keep one entry per item, so registering an item that the watcher
// already lists changes nothing there.
void StatusNotifierTray::on_host_registered(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                            const gchar*, GVariant*, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    if (tray->watcher_owner_ == sender) tray->start_registration();
}

void StatusNotifierTray::popup_menu(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
    if (!pointer) return;
    // Hosts give the click's screen position; without one the menu opens at the pointer.
    if (x == 0 && y == 0) gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    // The menu's pointer grab needs an event to go by; the click happened in the
    // host's process, so one is made here for the pointer.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    gdk_event_set_device(trigger, pointer);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void StatusNotifierTray::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name(method);
    // Hosts that follow ItemIsMenu open the exported menu themselves; for those that
    // ask the item instead, a left or right click shows the same menu here.
    if (name == "Activate" || name == "ContextMenu") {
        gint32 x = 0;
        gint32 y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        tray->popup_menu(x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierTray::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer self) {
    auto* tray = static_cast<StatusNotifierTray*>(self);
    std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->item_id_.c_str());
    if (name == "Title") return g_variant_new_string(tray->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName") return g_variant_new_string("");
    if (name == "IconPixmap") return pixmaps(tray->icon_width_, tray->icon_height_, tray->icon_argb_);
    if (name == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", pixmaps(0, 0, {}), tray->tooltip_.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (name == "Menu") return g_variant_new_object_path(tray->menu_path_.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace platform::gtk
