// Loaded into one run of the program in an end-to-end test (LD_PRELOAD): stops the
// process right after it has handed a page the script that delivers the deep link
// quellmarch://stop-after-delivery, so that the test finds the running instance
// stopped at the moment between delivering a later launch's links and telling that
// launch so.
#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kMarker = "quellmarch://stop-after-delivery";

using Evaluate = void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                          GAsyncReadyCallback, gpointer);

// The processes that the program starts (the engine's) run without it.
[[gnu::constructor]] void keep_to_this_process() { ::unsetenv("LD_PRELOAD"); }

}  // namespace

extern "C" void webkit_web_view_evaluate_javascript(WebKitWebView* web_view, const char* script, gssize length,
                                                    const char* world_name, const char* source_uri,
                                                    GCancellable* cancellable, GAsyncReadyCallback callback,
                                                    gpointer user_data) {
    static const auto real = reinterpret_cast<Evaluate>(::dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript"));
    static std::atomic<bool> stopped_once = false;
    real(web_view, script, length, world_name, source_uri, cancellable, callback, user_data);
    std::string_view text =
        length < 0 ? std::string_view(script) : std::string_view(script, static_cast<std::size_t>(length));
    if (text.find(kMarker) != std::string_view::npos && !stopped_once.exchange(true)) std::raise(SIGSTOP);
}
