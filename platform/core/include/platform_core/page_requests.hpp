// The text form in which a runtime's page bridge carries one page call: a JSON
// object with the calling document's token, the command text and its arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::detail {

struct PageRequest {
    std::string token;    // the document token that the runtime handed to the calling document
    std::string command;  // as the page sent it, e.g. "plugin:event|emit"
    Json args;            // an object (an absent "args" is the empty object)
};

// Page calls longer than this are refused unread.
inline constexpr std::size_t kMaxPageRequestBytes = std::size_t{16} << 20;
// Deeper nesting of arrays and objects is refused: deeper values would exhaust
// the stack when they are written out again for the listeners.
inline constexpr std::size_t kMaxPageRequestDepth = 512;

// {"token": string, "cmd": string, "args": object (optional)}; anything else is
// an error whose text the page receives.
Result<PageRequest> parse_page_request(std::string_view text);

// The answer to one page call, as the page bridge reads it: the JSON array
// ["ok", value, deliveries] or ["error", text, deliveries], deliveries being the
// events delivered to the calling document while the call ran ("[handler,event]"
// items, comma-separated). The error is a JSON string like any other value, so it
// reaches the page whole, NUL and all.
std::string page_answer_text(const Result<Json>& outcome, std::string_view deliveries);

}  // namespace platform::detail
