// What the shell's tests share: an application started on the in-memory runtime
// with the program's services and a context that has a window icon, and a native
// listener that collects the messages sent to the page.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/platform.hpp"
#include "platform/testing/in_memory.hpp"

namespace shell_test {

// A 32 × 32 icon whose pixels the program stores (a copy must refer to them).
const std::array<std::uint8_t, 32 * 32 * 4>& icon_pixels();
platform::RgbaImage test_icon();

// The program's context, with the test icon as its default window icon or none.
platform::AppContext test_context(bool with_icon = true);

// The program's four services, as run adds them, without a setup step: a test
// runs the steps it needs itself.
inline platform::ApplicationHandle start_app(platform::AppContext context = test_context()) {
    auto& runtime = platform::testing::InMemoryRuntime::instance();
    runtime.reset();
    platform::AppBuilder builder = platform::new_app_builder();
    builder.add_plugin(platform::single_instance_plugin(nullptr));
    builder.add_plugin(platform::notification_plugin());
    builder.add_plugin(platform::deep_link_plugin());
    builder.add_plugin(platform::opener_plugin(true));
    EXPECT_TRUE(runtime.start(std::move(builder), std::move(context)));
    return *runtime.app();
}

inline platform::Url url(std::string_view text) {
    platform::Result<platform::Url> parsed = platform::parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::move(*parsed) : platform::Url{};
}

// A bare window "main" (no scripts, no hook), for the code that only looks it up.
inline void open_main_window(const platform::ApplicationHandle& app) {
    platform::WindowBuilder window = app.new_window_builder("main", url("https://app.quellmarch.io"));
    EXPECT_TRUE(std::move(window).build_window());
}

// The log entries recorded since a mark.
inline std::vector<std::string> log_since(std::size_t mark) {
    std::vector<std::string> log = platform::testing::InMemoryRuntime::instance().log();
    return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(std::min(mark, log.size())), log.end());
}
inline std::size_t log_mark() { return platform::testing::InMemoryRuntime::instance().log().size(); }

// Collects the texts of "shell://to-web" as a native listener hears them (each
// payload is one JSON string holding the message text).
class ToWebMessages {
public:
    explicit ToWebMessages(const platform::ApplicationHandle& app) : messages_(std::make_shared<Messages>()) {
        auto messages = messages_;
        (void)app.listen_event("shell://to-web", platform::EventTarget::any(), [messages](platform::Event event) {
            std::lock_guard lock(messages->mutex);
            std::optional<std::string> text = platform::parse_json_string(event.payload);
            messages->texts.push_back(text ? *text : "<not a JSON string: " + event.payload + ">");
        });
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(messages_->mutex);
        return messages_->texts;
    }

private:
    struct Messages {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Messages> messages_;
};

// Sets or unsets an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace shell_test
