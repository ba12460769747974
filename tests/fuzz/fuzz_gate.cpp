// The permission gate with the program's real tables, held to what they mean: a
// page call is admitted exactly when it names one of the 111 granted commands,
// comes from window "main", and its page is a page of the platform's own (local)
// or lies on a granted origin (https://app.quellmarch.io, http://localhost:3000).
// An application command (no "plugin:" prefix) of a local page passes untested;
// everything else is refused.
// Input fields: the command; the window label; the web view label; the page's URL
// (an empty field: a local page). A command field of one byte picks one of the
// granted commands instead, so that the search starts among them.
#include <algorithm>
#include <string>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "fuzz_support.hpp"
#include "platform/url.hpp"
#include "support/granted_commands.hpp"

namespace {

using platform::GateDecision;

const platform::PermissionAuthority& authority() {
    static const platform::AppContext context =
        quellmarch::config::build_app_context(quellmarch::config::asset_table());
    return *context.authority;
}

bool is_granted_command(std::string_view command) {
    const auto& keys = test_support::granted_command_keys();
    return std::binary_search(keys.begin(), keys.end(), command);
}

bool lies_on_granted_origin(const platform::Url& url) {
    const auto* domain = url.host ? std::get_if<platform::Host::Domain>(&url.host->value()) : nullptr;
    if (!domain) return false;
    for (const auto& origin : test_support::kGrantedOrigins) {
        const bool port_matches = origin.port < 0 ? !url.port.has_value() : url.port == origin.port;
        if (url.scheme == origin.scheme && domain->ascii == origin.host && port_matches) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Fields fields(data, size);
    std::string command(fields[0]);
    if (command.size() == 1) {
        const auto& keys = test_support::granted_command_keys();
        command = keys[static_cast<unsigned char>(command[0]) % keys.size()];
    }
    const std::string_view window = fields[1];
    const std::string_view webview = fields[2];

    platform::CallerContext caller = platform::CallerContext::local();
    bool granted_page = true;
    if (!fields[3].empty()) {
        platform::Result<platform::Url> url = platform::parse_url(fields[3]);
        if (!url) return 0;  // the runtime makes no caller of a page whose URL does not parse
        granted_page = lies_on_granted_origin(*url);
        caller = platform::CallerContext::remote(std::move(*url));
    }

    const GateDecision decision = authority().judge(platform::PageCall{command, window, webview, caller});
    GateDecision::Kind expected = GateDecision::Kind::Refused;
    if (!command.starts_with("plugin:") && caller.is_local()) expected = GateDecision::Kind::PassedUntested;
    else if (is_granted_command(command) && window == test_support::kGrantedWindow && granted_page)
        expected = GateDecision::Kind::Admitted;

    const std::string what = fuzz::printable(command) + " from " + fuzz::printable(fields[3]) + " in window " +
                             fuzz::printable(window) + " / web view " + fuzz::printable(webview);
    fuzz::check(decision.kind == expected, "the gate's decision follows the grants: " + what);
    if (expected == GateDecision::Kind::Admitted) {
        const std::size_t grants = command.starts_with("plugin:event|") ? 2u : 1u;
        fuzz::check(decision.grants.size() == grants, "the admitting grants are one per grant of the caller");
    } else {
        fuzz::check(decision.grants.empty(), "no grants go with a call that is not admitted");
    }
    return 0;
}
