#include "opener_links.hpp"

#include "gtk_opener_script.hpp"

namespace platform::gtk {

void add_opener_link_script(const detail::AppState& app, std::vector<std::string>& scripts) {
    for (const Plugin& plugin : app.plugins)
        if (plugin.kind == Plugin::Kind::Opener && plugin.intercept_links) {
            scripts.emplace_back(scripts::OPENER_LINKS_SCRIPT);
            return;
        }
}

}  // namespace platform::gtk
