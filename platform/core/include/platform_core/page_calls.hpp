// Page calls: every command that a page sends passes the permission gate here and
// then reaches the platform's native command, or fails with a readable error.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/result.hpp"

namespace platform::detail {

struct AppState;
struct WindowState;

// Where a call comes from, as the runtime established it (never from page data).
struct PageCallSource {
    std::shared_ptr<WindowState> window;  // the calling window (its web view has the same label)
    std::uint64_t document = 0;           // the calling main-frame document
    CallerContext caller;
};

// Judges and runs one page call: the gate's refusal is the error
// "Command <name> not allowed by ACL".
Result<Json> invoke_page_command(const std::shared_ptr<AppState>& app, const PageCallSource& source,
                                 std::string_view command, const Json& args);

}  // namespace platform::detail
