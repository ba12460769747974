#include "src/bridge/page_bridge.hpp"

#include <optional>

#include "platform/json.hpp"
#include "src/bridge/native_messages.hpp"

namespace quellmarch::bridge {
namespace {

constexpr std::string_view kFeaturesHead = "window.QuellmarchShell = { features: ";
constexpr std::string_view kFeaturesTail = " };";

}  // namespace

std::string features_script(const std::vector<std::string>& names) {
    std::string script(kFeaturesHead);
    script += platform::write_json_string_list(names);
    script += kFeaturesTail;
    return script;
}

void NativeMessageListener::operator()(platform::Event event) const& {
    // Drops any payload that is not a JSON string.
    std::optional<std::string> text = platform::parse_json_string(event.payload);
    if (!text) return;
    handle_native_message(app_, *text);
}

void NativeMessageListener::operator()(platform::Event event) && {
    // Moving into a local releases the handle when this call ends, even when the handling throws.
    const NativeMessageListener consumed = std::move(*this);
    consumed(std::move(event));
}

}  // namespace quellmarch::bridge
