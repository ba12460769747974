// The floor on this engine: a bare WebKitGTK window program that loads a page,
// without the platform layer. It answers the round-trip page through a plain
// script-message handler ("bench") and a script evaluation.
//
// bare_webkit <url>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "round_trips.hpp"

namespace {

RoundTrips round_trips;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string message = text ? text : "";
    g_free(text);
    if (message.find("\"bench://start\"") != std::string::npos) {
        round_trips.start();
        return;
    }
    if (message.find("\"bench://done\"") != std::string::npos) {
        round_trips.print();
        gtk_main_quit();
        return;
    }
    round_trips.arrived();
    // The same answer that the shell's native side gives: the payload back.
    const char* payload = std::strstr(message.c_str(), "\"payload\":");
    std::string value = payload ? std::string(payload + 10, message.c_str() + message.size() - 1) : "null";
    std::string script = "window.benchPong(" + value + ");";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_webkit <url>\n");
        return 2;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, argv[1]);
    gtk_main();
    return 0;
}
