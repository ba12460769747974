// The text form in which a runtime's page bridge carries one page call: a JSON
// object with the calling document's token first, then the command text and its
// arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform::detail {

struct PageRequest {
    std::string command;  // as the page sent it, e.g. "plugin:event|emit"
    Json args;            // an object (an absent "args" is the empty object)
};

// Page calls longer than this are refused unread.
inline constexpr std::size_t kMaxPageRequestBytes = std::size_t{16} << 20;
// Deeper nesting of arrays and objects is refused: deeper values would exhaust
// the stack when they are written out again for the listeners.
inline constexpr std::size_t kMaxPageRequestDepth = 512;

// A call's text begins with this, then the document's token and its closing
// quotation mark: the page bridge writes the token as the first member, so that
// it is found at a fixed place without reading the rest.
inline constexpr std::string_view kPageRequestHead = R"({"token":")";

// The refusal of a call that does not carry the current document's token (a frame,
// an earlier document, a forged message). It names nothing of the call: the call
// is not read.
inline constexpr std::string_view kForeignPageCallText = "page call without the current document's token";

// How many bytes at the start of a call's text hold the token when the current
// document's token is `token`: all that check_page_request_token reads.
std::size_t page_request_token_span(std::string_view token);

// Whether the call's text carries `token`, the current document's, at its place.
// Only the first page_request_token_span(token) bytes are read, and the token is
// compared in constant time, so that a call that does not carry it costs this
// much and no more, however long it is. "malformed page call" when the text does
// not begin with kPageRequestHead, kForeignPageCallText for any other token; an
// empty `token` (no current document) is carried by no call.
Status check_page_request_token(std::string_view text, std::string_view token);

// {"token": string, "cmd": string, "args": object (optional)}, the token first
// and the current document's (check_page_request_token, before anything else of
// the text is read); anything else is an error whose text the page receives.
Result<PageRequest> parse_page_request(std::string_view text, std::string_view token);

// The answer to one page call, as the page bridge reads it: the JSON array
// ["ok", value, deliveries] or ["error", text, deliveries], deliveries being the
// events delivered to the calling document while the call ran ("[handler,event]"
// items, comma-separated). The error is a JSON string like any other value, so it
// reaches the page whole, NUL and all.
std::string page_answer_text(const Result<Json>& outcome, std::string_view deliveries);

}  // namespace platform::detail
