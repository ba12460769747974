// The page bridge: the two start-up scripts of window "main" and the native
// listener of the page's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace quellmarch::bridge {

// The events between page and native code.
inline constexpr std::string_view kToNativeEvent = "shell://to-native";
inline constexpr std::string_view kToWebEvent = "shell://to-web";

// The features that the shell announces to the page as window.QuellmarchShell.features.
inline const std::vector<std::string> shell_features = {"notify"};

// FEATURES_SCRIPT: "window.QuellmarchShell = { features: ", the names as a compact
// JSON array, and " };", on one line.
std::string features_script(const std::vector<std::string>& names);

// BRIDGE_SCRIPT: window.QuellmarchNative.postMessage emits the page's text on
// "shell://to-native"; every string payload of "shell://to-web" is dispatched on
// window as the DOM event "quellmarch:shell-message" with that text as detail.
// The function keeps SHELL_EVENT private; the promises of emit and listen are left
// alone, so the registration is never removed.
inline constexpr std::string_view BRIDGE_SCRIPT =
    "\n"
    "(function () {\n"
    "  var SHELL_EVENT = \"quellmarch:shell-message\";\n"
    "  window.QuellmarchNative = {\n"
    "    postMessage: function (json) { window.__HOST__.event.emit(\"shell://to-native\", json); }\n"
    "  };\n"
    "  window.__HOST__.event.listen(\"shell://to-web\", function (e) {\n"
    "    if (typeof e.payload === \"string\") {\n"
    "      window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: e.payload }));\n"
    "    }\n"
    "  });\n"
    "})();\n";

// The listener of "shell://to-native": decodes the payload as one JSON string and
// hands the page's text to handle_native_message. It owns a copy of the
// application's handle, which its destructor gives up.
class NativeMessageListener {
public:
    explicit NativeMessageListener(platform::ApplicationHandle app) : app_(std::move(app)) {}

    // The repeatable call (on_native_message_event): a payload that is not exactly
    // one JSON string is dropped without a trace.
    void operator()(platform::Event event) const&;
    // The one-shot call (on_native_message_event_once): the same, then the handle
    // is given up, also when the handling is interrupted.
    void operator()(platform::Event event) &&;

private:
    platform::ApplicationHandle app_;
};

}  // namespace quellmarch::bridge
