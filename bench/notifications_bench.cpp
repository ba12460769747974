// The notification service's bookkeeping as its size grows: the page's commands
// on the in-memory runtime (with the program's real permission tables), each
// measured at 10,000 and 40,000 notifications or channels. Each measured step is
// N calls or one call of N; its time at 40,000 should be about four times the
// time at 10,000, not sixteen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/testing/in_memory.hpp"

namespace {

using platform::Json;
using platform::testing::InMemoryRuntime;

InMemoryRuntime& runtime() { return InMemoryRuntime::instance(); }

// A fresh application with window "main" on the development origin.
bool start_application() {
    runtime().reset();
    platform::AppBuilder builder = platform::new_app_builder();
    builder.add_plugin(platform::notification_plugin());
    builder.set_setup_hook([](platform::ApplicationHandle& app) -> platform::Status {
        auto window = app.new_window_builder("main", *platform::parse_url("http://localhost:3000/app")).build_window();
        if (!window) return window.error();
        return {};
    });
    static const platform::AssetTable assets = quellmarch::config::asset_table();
    return runtime().start(std::move(builder), quellmarch::config::build_app_context(assets)).ok();
}

bool call(std::string_view command, const Json& args = Json::object()) {
    return runtime().page("main").invoke(command, args).ok();
}

// The in-memory clock starts at 2024-03-01T12:00:00Z; held ones are due from ten
// seconds later, a millisecond apart, in an order unlike the order they are sent in.
constexpr std::chrono::milliseconds kFirstDue = std::chrono::seconds(10);

Json held_options(std::int64_t i, std::int64_t n) {
    constexpr std::int64_t kStart = 1709294400000LL;
    std::int64_t due = kStart + kFirstDue.count() + (i * 7919) % n;
    return {{"id", i + 1}, {"title", "Held " + std::to_string(i)}, {"schedule", {{"at", {{"date", due}}}}}};
}

Json shown_options(std::int64_t i) { return {{"id", i + 1}, {"title", "Shown " + std::to_string(i)}}; }

Json held_batch(std::int64_t n) {
    Json list = Json::array();
    for (std::int64_t i = 0; i < n; ++i) list.push_back(held_options(i, n));
    return {{"notifications", std::move(list)}};
}

// The measured part of each iteration runs between the set-up (a fresh
// application, and whatever the step needs already there) and the checks.
template <class Setup, class Step>
void measure(benchmark::State& state, Setup setup, Step step) {
    const auto n = static_cast<std::int64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_application() || !setup(n)) {
            state.SkipWithError("the set-up failed");
            break;
        }
        state.ResumeTiming();
        bool ok = step(n);
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("a page command failed");
            break;
        }
        runtime().reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

bool nothing(std::int64_t) { return true; }

bool show_each(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        if (!call("plugin:notification|show", {{"options", shown_options(i)}})) return false;
    return true;
}

bool hold_all(std::int64_t n) { return call("plugin:notification|batch", held_batch(n)); }

// The command once for each id from N down to 1, naming one at a time.
bool each_id_from_last(std::string_view command, std::int64_t n) {
    for (std::int64_t i = n; i > 0; --i)
        if (!call(command, {{"notifications", {i}}})) return false;
    return true;
}

// One batch of N notifications held until their time.
void BM_BatchOfHeld(benchmark::State& state) {
    Json args;
    measure(
        state,
        [&](std::int64_t n) {
            args = held_batch(n);
            return true;
        },
        [&](std::int64_t) { return call("plugin:notification|batch", args); });
}
BENCHMARK(BM_BatchOfHeld)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N held ones sent one at a time.
void BM_HoldEach(benchmark::State& state) {
    measure(state, nothing, [](std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i)
            if (!call("plugin:notification|show", {{"options", held_options(i, n)}})) return false;
        return true;
    });
}
BENCHMARK(BM_HoldEach)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N held ones cancelled one at a time.
void BM_CancelEachHeld(benchmark::State& state) {
    measure(state, hold_all, [](std::int64_t n) { return each_id_from_last("plugin:notification|cancel", n); });
}
BENCHMARK(BM_CancelEachHeld)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N held ones come at their time, in the order of their times.
void BM_HeldComeDue(benchmark::State& state) {
    measure(state, hold_all, [](std::int64_t n) {
        runtime().advance_clock(kFirstDue + std::chrono::milliseconds(n));
        return runtime().shown_notifications().size() == static_cast<std::size_t>(n);
    });
}
BENCHMARK(BM_HeldComeDue)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N channels created one at a time, then one listing.
void BM_CreateChannels(benchmark::State& state) {
    measure(state, nothing, [](std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i)
            if (!call("plugin:notification|create_channel",
                      {{"id", "channel-" + std::to_string(i)}, {"name", "Channel " + std::to_string(i)}}))
                return false;
        return call("plugin:notification|list_channels");
    });
}
BENCHMARK(BM_CreateChannels)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N notifications shown one at a time on a channel, then one listing.
void BM_ShowEachAndList(benchmark::State& state) {
    measure(
        state, [](std::int64_t) { return call("plugin:notification|create_channel", {{"id", "c"}, {"name", "C"}}); },
        [](std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                Json options = shown_options(i);
                options["channelId"] = "c";
                if (!call("plugin:notification|show", {{"options", std::move(options)}})) return false;
            }
            return call("plugin:notification|get_active");
        });
}
BENCHMARK(BM_ShowEachAndList)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N more shown without ids (the service picks free ones) on top of N shown with ids.
void BM_ShowWithoutIdsOnTopOfShown(benchmark::State& state) {
    measure(state, show_each, [](std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i)
            if (!call("plugin:notification|show", {{"options", {{"title", "No id"}}}})) return false;
        return true;
    });
}
BENCHMARK(BM_ShowWithoutIdsOnTopOfShown)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N shown ones removed one at a time by the page.
void BM_RemoveEachActive(benchmark::State& state) {
    measure(state, show_each,
            [](std::int64_t n) { return each_id_from_last("plugin:notification|remove_active", n); });
}
BENCHMARK(BM_RemoveEachActive)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

// N shown ones closed one at a time by the desktop.
void BM_DesktopClosesEach(benchmark::State& state) {
    measure(state, show_each, [](std::int64_t) {
        auto shown = runtime().shown_notifications();
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) runtime().server_closes_notification(it->token);
        return call("plugin:notification|get_active");
    });
}
BENCHMARK(BM_DesktopClosesEach)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
