// The opener service's page script that takes over link clicks meant to leave
// the page (target "_blank", or Ctrl or Shift held).
#pragma once

#include <string>
#include <vector>

#include "platform_core/state.hpp"

namespace platform::gtk {

// Appends the link interception script when the opener service asks for it.
void add_opener_link_script(const detail::AppState& app, std::vector<std::string>& scripts);

}  // namespace platform::gtk
