// The page's messages to the native side: "notify", "open-external" and
// "screen-share-mode". Nothing that goes wrong here is reported or logged.
#pragma once

#include <string_view>

#include "platform/app.hpp"

namespace quellmarch::bridge {

// Reads the text as one JSON object and acts on its "kind". A text that is not such
// a message, or any failure on the way, ends the handling of this one message.
void handle_native_message(const platform::ApplicationHandle& app, std::string_view text);

// Whether a link may be handed to the system: its scheme, in any letter case, is
// "http:", "https:" or "mailto:". Nothing is trimmed or parsed.
bool is_allowed_external_url(std::string_view url);

}  // namespace quellmarch::bridge
