/*
 * Builds and drives one window: the constructor puts the scripts into a new user content manager
 * in a fixed order, creates a web view on the application's shared web context, places it in a
 * toplevel GtkWindow, connects the signals and loads the start URL. The static signal handlers
 * keep destroyed_, minimized_ and the document counter current, and pass the load steps on to the
 * PageChannel. The public methods may be called from any thread. Each runs its work on the loop
 * thread through run_on_loop and checks destroyed_ first, because window_ and web_view_ are null
 * once the destroy signal has run.
 */
#include <cmath>

#include "downloads.hpp"
#include "gtk_app.hpp"

namespace platform::gtk {
namespace {

// The error that the public methods return when they are called after the window's destroy signal.
Error window_gone(const std::string& label) { return make_error("window \"" + label + "\" is closed"); }

// With main_frame_only false the script goes into every frame. Every script runs at document
// start, with no allow or block lists, and the caller owns the one reference returned and drops it
// once the script is added.
WebKitUserScript* main_frame_script(const std::string& source, bool main_frame_only) {
    return webkit_user_script_new(source.c_str(),
                                  main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                  : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace

GtkWindowBackend::GtkWindowBackend(GtkApp& app, std::shared_ptr<detail::WindowState> state,
                                   const WindowBuilder::Options& options)
    : app_(app), state_(state), label_(options.label) {
    // The manager starts with one reference, which is dropped only after the web view and the
    // channel have both been given it.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The runtime's internal scripts come first, then the services' and the page
    // API, then the window's own, in the order added.
    for (const auto& script : PageChannel::internal_scripts(options.label)) {
        WebKitUserScript* user_script = main_frame_script(script, true);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    for (const auto& script : app.platform_scripts()) {
        WebKitUserScript* user_script = main_frame_script(script, true);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    // This comes after the platform scripts and before the window's own, so a window's init
    // scripts run after the link script in each frame.
    add_download_link_script(content);
    for (const auto& script : options.init_scripts) {
        WebKitUserScript* user_script = main_frame_script(script.source, script.main_frame_only);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    // The view uses the application's web context, which GtkApp::run prepares and connects to
    // downloads before the setup hook can create windows. Downloads and the asset scheme therefore
    // reach every window.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(),
                                             "user-content-manager", content, nullptr));
    // Every main-frame navigation starts a new document with new registrations; a
    // document restored from the page cache would keep handlers whose
    // registrations ended when it was left.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(web_view_), FALSE);
    // The channel is given the content manager while this function still holds its own reference
    // to it.
    channel_ = std::make_unique<PageChannel>(app, state, web_view_, content);
    g_object_unref(content);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, static_cast<gint>(std::lround(options.inner_width)),
                                static_cast<gint>(std::lround(options.inner_height)));
    if (auto icon = app.state()->context.default_window_icon) {
        // The pixbuf reads the icon's RGBA buffer in place, with no destroy notify. Each row is
        // width × 4 bytes, so a 32 × 32 icon has a row stride of 128.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba().data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon->width()), static_cast<int>(icon->height()),
                                                     static_cast<int>(icon->width() * 4), nullptr, nullptr);
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    // Each handler gets this backend as its data. The destructor disconnects them, unless destroy
    // has already run.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view_, "notify::uri", G_CALLBACK(on_uri_changed), this);

    gtk_widget_show_all(GTK_WIDGET(window_));
    // The window is shown before the first load starts, so the first load-changed events come from
    // a view that is already mapped.
    webkit_web_view_load_uri(web_view_, options.url.serialize().c_str());
}

GtkWindowBackend::~GtkWindowBackend() {
    // After destroy both pointers are null and the widgets are gone. Otherwise the handlers are
    // removed so that no later signal reaches this freed backend. The GtkWindow itself is not
    // destroyed here.
    if (!destroyed_ && window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(web_view_, this);
    }
}

void GtkWindowBackend::on_destroy(GtkWidget*, gpointer self) {
    // Order matters here: the channel hears of the loss before the pointers are cleared, and
    // window_destroyed comes last because it may end the application when this was the last
    // window.
    auto* backend = static_cast<GtkWindowBackend*>(self);
    backend->destroyed_ = true;
    backend->channel_->web_view_destroyed();
    backend->window_ = nullptr;
    backend->web_view_ = nullptr;
    backend->app_.window_destroyed(backend->label_);
}

void GtkWindowBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* backend = static_cast<GtkWindowBackend*>(self);
    switch (event) {
        // Each commit advances document_, so the first commit makes it 1 and the second makes it
        // 2. From then on, deliveries tagged 1 are dropped in deliver_to_page.
        case WEBKIT_LOAD_STARTED: backend->channel_->load_started(); break;
        case WEBKIT_LOAD_COMMITTED:
            // A new main-frame document: the registrations of the old one end with it.
            ++backend->document_;
            // Registrations are dropped only while the window's state still exists. The forgetting
            // goes through the application's state.
            if (auto state = backend->state_.lock())
                backend->app_.state()->events.forget_documents_except(*state, backend->document_);
            backend->channel_->document_committed(backend->document_);
            break;
        case WEBKIT_LOAD_FINISHED: backend->channel_->load_finished(); break;
        default: break;
    }
}

void GtkWindowBackend::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkWindowBackend*>(self)->channel_->uri_changed();
}

gboolean GtkWindowBackend::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* backend = static_cast<GtkWindowBackend*>(self);
    // Only the ICONIFIED bit is read. Returning FALSE lets GTK's own handling of the event go on.
    backend->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

void GtkWindowBackend::on_active_changed(GObject*, GParamSpec*, gpointer self) {
    auto* backend = static_cast<GtkWindowBackend*>(self);
    // Attention is asked for until the window comes to the foreground.
    if (backend->window_ && gtk_window_is_active(backend->window_)) gtk_window_set_urgency_hint(backend->window_, FALSE);
}

Status GtkWindowBackend::show() {
    Status status;
    run_on_loop([&] {
        if (destroyed_) {
            status = window_gone(label_);
            return;
        }
        GtkWidget* widget = GTK_WIDGET(window_);
        // A hidden window is only shown here, and the withdrawn check below applies only to one
        // GTK already counts as visible.
        if (!gtk_widget_get_visible(widget)) {
            gtk_widget_show(widget);
            return;
        }
        // Unmapped from outside (withdrawn, not minimised): GTK still counts it as
        // shown, so it is mapped again here. A minimised window stays minimised.
        GdkWindow* native = gtk_widget_get_window(widget);
        if (native && !minimized_ && (gdk_window_get_state(native) & GDK_WINDOW_STATE_WITHDRAWN))
            gdk_window_show_unraised(native);
    });
    return status;
}

Status GtkWindowBackend::focus() {
    Status status;
    run_on_loop([&] {
        if (destroyed_) {
            status = window_gone(label_);
            return;
        }
        // Only a visible window that is not minimised is brought forward; a
        // minimised one is never restored by a focus request.
        if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || minimized_ || gtk_window_is_active(window_)) return;
        gtk_window_present_with_time(window_, gtk_get_current_event_time());
    });
    return status;
}

Status GtkWindowBackend::request_attention(AttentionKind) {
    Status status;
    run_on_loop([&] {
        if (destroyed_) {
            status = window_gone(label_);
            return;
        }
        // An active window that is not minimised needs nothing. Otherwise the urgency hint stays
        // set until on_active_changed sees the window become active. Every AttentionKind sets the
        // same hint.
        if (gtk_window_is_active(window_) && !minimized_) return;
        gtk_window_set_urgency_hint(window_, TRUE);
    });
    return status;
}

std::string GtkWindowBackend::title() const {
    std::string title;
    run_on_loop([&] {
        // A window with no title, or one already destroyed, gives an empty string.
        if (!destroyed_) title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
    });
    return title;
}

bool GtkWindowBackend::is_visible() const {
    bool visible = false;
    run_on_loop([&] { visible = !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_)); });
    return visible;
}

bool GtkWindowBackend::is_focused() const {
    bool focused = false;
    run_on_loop([&] { focused = !destroyed_ && gtk_window_is_active(window_); });
    return focused;
}

bool GtkWindowBackend::is_minimized() const {
    bool minimized = false;
    run_on_loop([&] { minimized = !destroyed_ && minimized_; });
    return minimized;
}

std::pair<std::uint32_t, std::uint32_t> GtkWindowBackend::inner_size() const {
    std::pair<std::uint32_t, std::uint32_t> size{0, 0};
    run_on_loop([&] {
        if (destroyed_) return;
        GtkAllocation allocation;
        // The allocation is in logical pixels, scaled here by GTK's integer factor, so an 800 ×
        // 600 view at scale 2 reports 1600 × 1200. A destroyed window reports 0 × 0.
        gtk_widget_get_allocation(GTK_WIDGET(web_view_), &allocation);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        size = {static_cast<std::uint32_t>(allocation.width * scale), static_cast<std::uint32_t>(allocation.height * scale)};
    });
    return size;
}

double GtkWindowBackend::scale_factor() const {
    double scale = 1.0;
    run_on_loop([&] {
        // GTK's scale factor is an integer, and a destroyed window reports 1.0.
        if (!destroyed_) scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    });
    return scale;
}

void GtkWindowBackend::deliver_to_page(std::uint64_t document, std::uint64_t handler_id, const Json& event_object) {
    run_on_loop([&] {
        // A delivery meant for a document that has gone reaches nothing.
        if (destroyed_ || document != document_) return;
        // The channel may take the delivery itself. When it does not, the event is sent as script
        // evaluated in the page.
        if (channel_->take_delivery(document, handler_id, event_object)) return;
        // The guard makes the call do nothing in a document without the internal scripts. The
        // event goes in as JSON text, and its result is never awaited.
        std::string script = "window.__HOST_INTERNALS__ && window.__HOST_INTERNALS__.deliver(" +
                             std::to_string(handler_id) + ", " + to_json_text(event_object) + ");";
        webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace platform::gtk
