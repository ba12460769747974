// Deep links: arguments that begin with "quellmarch://", handed to the page as
// "deep-link" messages, at start-up and from later launches of the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace quellmarch {

// The "deep-link" message for a link: {"kind":"deep-link","url":<the link as a
// JSON string>}, compact, so that the page's JSON.parse gives the link back exactly.
std::string deep_link_message(std::string_view link);

// Emits one message on "shell://to-web" for each argument whose first 13 bytes are
// exactly "quellmarch://", in order. Failures are dropped.
void forward_deep_links(const platform::ApplicationHandle& app, const std::vector<std::string>& args);

// A later launch: shows, then focuses window "main" (a minimised window stays
// minimised), then forwards the later process's deep links. The working
// directory is not used.
void on_second_instance(const platform::ApplicationHandle& app, std::vector<std::string> args, std::string cwd);

// The single-instance service's callback. It holds nothing, so its one call serves
// both as the repeatable and as the one-shot call.
struct SecondInstanceHandler {
    void operator()(const platform::ApplicationHandle& app, std::vector<std::string> args, std::string cwd) const {
        on_second_instance(app, std::move(args), std::move(cwd));
    }
};

}  // namespace quellmarch
