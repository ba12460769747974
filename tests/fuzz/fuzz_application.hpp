// The application that the targets which drive the shell or the platform's page
// commands run on: the in-memory runtime, the program's own context (permission
// tables and assets, as the program builds them), window "main" at a page
// address, and the plugins that the target adds. Only targets that link the
// program's configuration and the in-memory runtime include this.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "fuzz_support.hpp"
#include "platform/app.hpp"
#include "platform/testing/in_memory.hpp"

namespace fuzz {

class InMemoryApplication {
public:
    // Starts anew after every `runs_per_start` uses (1: a fresh application for
    // each input), so that the runtime's records stay small.
    InMemoryApplication(std::string page_url, int runs_per_start,
                        std::function<void(platform::AppBuilder&)> add_plugins)
        : page_url_(std::move(page_url)), runs_per_start_(runs_per_start), add_plugins_(std::move(add_plugins)) {}

    // The running application, started when it is due.
    const platform::ApplicationHandle& get() {
        if (!app_ || ++runs_ % runs_per_start_ == 0) start();
        return *app_;
    }

    static platform::testing::InMemoryRuntime& runtime() { return platform::testing::InMemoryRuntime::instance(); }

private:
    void start() {
        app_.reset();
        runtime().reset();
        platform::AppBuilder builder = platform::new_app_builder();
        add_plugins_(builder);
        builder.set_setup_hook([url_text = page_url_](platform::ApplicationHandle& handle) -> platform::Status {
            auto url = platform::parse_url(url_text);
            if (!url) return url.error();
            auto window = handle.new_window_builder("main", *url).build_window();
            if (!window) return window.error();
            return {};
        });
        static const platform::AssetTable assets = quellmarch::config::asset_table();
        check(runtime().start(std::move(builder), quellmarch::config::build_app_context(assets)).ok(),
              "the application starts");
        app_ = runtime().app();
        check(app_.has_value(), "the started application runs");
    }

    std::string page_url_;
    int runs_per_start_;
    std::function<void(platform::AppBuilder&)> add_plugins_;
    int runs_ = 0;
    std::optional<platform::ApplicationHandle> app_;
};

}  // namespace fuzz
