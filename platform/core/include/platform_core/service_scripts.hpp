// The platform services' own start-up scripts. A runtime adds them to every
// main-frame document after its internal scripts and before the page API.
#pragma once

#include <string_view>

namespace platform::detail {

// The notification service's: the page's standard Notification object sends
// through "plugin:notification|notify" and asks through
// "plugin:notification|request_permission".
extern const std::string_view NOTIFICATION_SERVICE_SCRIPT;

}  // namespace platform::detail
