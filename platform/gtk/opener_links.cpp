/*
 * Appends the opener's link-interception script to the given page scripts, only when an opener
 * plugin is found and its intercept_links flag is set; otherwise the list is left as it was.
 */
#include "opener_links.hpp"

#include "gtk_opener_script.hpp"

namespace platform::gtk {

void add_opener_link_script(const detail::AppState& app, std::vector<std::string>& scripts) {
    const Plugin* opener = find_plugin(app.plugins, Plugin::Kind::Opener);
    if (opener && opener->intercept_links) scripts.emplace_back(scripts::OPENER_LINKS_SCRIPT);
}

}  // namespace platform::gtk
