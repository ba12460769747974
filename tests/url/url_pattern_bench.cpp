// The permission gate's hot path: a remote origin pattern tested against the
// parsed URL of the calling page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "platform/permissions.hpp"
#include "platform/url.hpp"

namespace {

// The pattern is parsed once, on the first call, into a function-local static. If parsing fails,
// the program aborts so that no benchmark times a pattern that does not exist.
const platform::RemoteOriginPattern& default_origin() {
    static const platform::RemoteOriginPattern origin = [] {
        auto parsed = platform::parse_origin_pattern("https://app.quellmarch.io");
        if (!parsed) {
            std::cerr << parsed.error().message << "\n";
            std::abort();
        }
        return *parsed;
    }();
    return origin;
}

// Parses a fixed page URL and aborts on failure, because a benchmark run on an unparsed URL would
// measure nothing.
platform::Url url(std::string_view text) {
    auto parsed = platform::parse_url(text);
    if (!parsed) {
        std::cerr << "cannot parse " << text << "\n";
        std::abort();
    }
    return *parsed;
}

void BM_OriginPatternAdmitted(benchmark::State& state) {
    const auto& pattern = default_origin().pattern;
    const platform::Url page = url("https://app.quellmarch.io/inbox/42?tab=all#message-7");
    for (auto _ : state) benchmark::DoNotOptimize(pattern.test(page));
    // The result is checked after the timed loop, so a wrong answer marks the run as an error
    // instead of silently timing the other path.
    if (!pattern.test(page)) state.SkipWithError("the page was refused");
}
BENCHMARK(BM_OriginPatternAdmitted);

void BM_OriginPatternRefused(benchmark::State& state) {
    const auto& pattern = default_origin().pattern;
    // The host starts with the allowed hostname but continues with further labels, so the hostname
    // must not match and the pattern must refuse the page.
    const platform::Url page = url("https://app.quellmarch.io.evil.example/inbox/42?tab=all");
    for (auto _ : state) benchmark::DoNotOptimize(pattern.test(page));
    if (pattern.test(page)) state.SkipWithError("the page was admitted");
}
BENCHMARK(BM_OriginPatternRefused);

// Start-up compiles every grant's origin pattern anew.
void BM_OriginPatternCompile(benchmark::State& state) {
    // Each iteration parses and compiles the pattern from its text again. The result is kept alive
    // through DoNotOptimize so the work cannot be optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(platform::parse_origin_pattern("https://app.quellmarch.io"));
}
BENCHMARK(BM_OriginPatternCompile);

}  // namespace

BENCHMARK_MAIN();
