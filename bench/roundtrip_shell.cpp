// The round trip through the platform layer: the real context and permission
// tables, the real runtime, and a native listener that answers each page emit
// with an emit.
//
// roundtrip_shell <url>
#include <cstdio>
#include <string>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/platform.hpp"
#include "round_trips.hpp"

namespace {

RoundTrips round_trips;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: roundtrip_shell <url>\n");
        return 2;
    }
    platform::Result<platform::Url> url = platform::parse_url(argv[1]);
    if (!url) {
        std::fprintf(stderr, "not a URL: %s\n", argv[1]);
        return 2;
    }
    platform::AppBuilder builder = platform::new_app_builder();
    // The hook takes url by reference; url lives in main until run_app returns, so it outlasts the
    // hook.
    builder.set_setup_hook([&url](platform::ApplicationHandle& app) -> platform::Status {
        // The listeners keep this copy so that they can still emit and exit after the hook has
        // returned.
        platform::ApplicationHandle handle = app;
        // The arrival is stamped before the pong goes out; the page sends its next ping only when
        // the pong arrives, so each gap between arrivals is one whole round trip.
        auto listened = app.listen_event("bench://ping", platform::EventTarget::any(), [handle](platform::Event event) {
            round_trips.arrived();
            (void)handle.emit_event("bench://pong", *platform::parse_json(event.payload));
        });
        // Only a failed ping listener stops set-up; the results of the start and done listeners
        // are dropped.
        if (!listened) return listened.error();
        (void)app.listen_event("bench://start", platform::EventTarget::any(), [](platform::Event) { round_trips.start(); });
        (void)app.listen_event("bench://done", platform::EventTarget::any(), [handle](platform::Event) {
            round_trips.print();
            // Exits only after print, which flushes stdout, so the harness reads the line.
            handle.exit_app(0);
        });
        platform::WindowBuilder window = app.new_window_builder("main", *url);
        window.set_window_title("Round trip");
        window.set_window_inner_size(1280.0, 800.0);
        auto built = std::move(window).build_window();
        if (!built) return built.error();
        return {};
    });
    // Built on this thread, with the default built-in texts.
    platform::AppContext context = quellmarch::config::context_thread_body(quellmarch::config::asset_table());
    platform::Status status = platform::run_app(std::move(builder), std::move(context));
    if (!status) platform::fatal_error("error while running the round trip", status.error().message);
    return 0;
}
