// The desktop shell: its start-up and its setup step.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace quellmarch {

// The body of the context-creation thread: builds the context from the asset table.
using ContextBody = std::function<platform::AppContext(platform::AssetTable)>;

// The program's start-up: the services in their order, the setup step, the context
// built on its own thread, then the platform's event loop. Does not return once the
// loop runs (the in-memory runtime of the tests returns after the setup step).
void run();
// The same, with another context body: the tests' way to make the build fail.
void run(const ContextBody& context_body);

// Called once by the platform, on the event-loop thread, when its loop is ready.
platform::Status setup_shell(platform::ApplicationHandle& app);

// The default web application origin, used when QUELLMARCH_WEB_URL cannot be read.
std::string default_web_url(const platform::Error& ignored);

// The one-shot setup callback that run installs.
struct SetupHook {
    platform::Status operator()(platform::ApplicationHandle& app) const { return setup_shell(app); }
};

}  // namespace quellmarch
