// The cost of the permission tables: the context is built once at start-up, and
// the gate tests every page call against it.
#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "config/app_context.hpp"
#include "config/built_in_assets.hpp"
#include "config/permission_tables.hpp"

namespace {

const platform::PermissionAuthority& authority() {
    static const platform::AppContext context = quellmarch::config::build_app_context(quellmarch::config::asset_table());
    return *context.authority;
}

void BM_BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        platform::AppContext context = quellmarch::config::build_app_context(quellmarch::config::asset_table());
        benchmark::DoNotOptimize(context.authority.get());
    }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// Its two permission steps: the manifests, and the grants with their 345 glob and
// 230 origin pattern compilations.
void BM_PermissionManifests(benchmark::State& state) {
    for (auto _ : state) {
        platform::PermissionManifests manifests = quellmarch::config::permission_manifests();
        benchmark::DoNotOptimize(manifests.size());
    }
}
BENCHMARK(BM_PermissionManifests)->Unit(benchmark::kMicrosecond);

void BM_ResolvedPermissions(benchmark::State& state) {
    const platform::PermissionManifests manifests = quellmarch::config::permission_manifests();
    for (auto _ : state) {
        platform::ResolvedPermissions resolved = quellmarch::config::resolved_permissions(manifests, {});
        benchmark::DoNotOptimize(resolved.command_grants.size());
    }
}
BENCHMARK(BM_ResolvedPermissions)->Unit(benchmark::kMicrosecond);

// One page call of window "main" from an already parsed URL; the outcome is
// checked once so that the loop measures the intended path.
void check_call(benchmark::State& state, std::string_view command, std::string_view url, bool admitted) {
    auto parsed = platform::parse_url(url);
    if (!parsed) {
        state.SkipWithError("the page URL does not parse");
        return;
    }
    const platform::CallerContext caller = platform::CallerContext::remote(*parsed);
    const platform::PageCall call{command, "main", "main", caller};
    if (authority().check_page_call(call).has_value() != admitted) {
        state.SkipWithError(admitted ? "the call is not admitted" : "the call is not refused");
        return;
    }
    for (auto _ : state) {
        auto grants = authority().check_page_call(call);
        benchmark::DoNotOptimize(grants);
    }
}

// Admitted: the event key, with six grants to pass over.
void BM_CheckAdmittedEvent(benchmark::State& state) {
    check_call(state, "plugin:event|emit", "https://app.quellmarch.io/inbox/42?tab=all#message-7", true);
}
BENCHMARK(BM_CheckAdmittedEvent);

// Admitted through the last of a key's three grants.
void BM_CheckAdmittedDevelopment(benchmark::State& state) {
    check_call(state, "plugin:window|set_focus", "http://localhost:3000/dev/page", true);
}
BENCHMARK(BM_CheckAdmittedDevelopment);

// Refused: the key exists, no grant's origin matches.
void BM_CheckRefusedOrigin(benchmark::State& state) {
    check_call(state, "plugin:event|emit", "http://app.quellmarch.io/inbox", false);
}
BENCHMARK(BM_CheckRefusedOrigin);

// Refused: no key for the command.
void BM_CheckUnknownKey(benchmark::State& state) {
    check_call(state, "plugin:opener|open_url", "https://app.quellmarch.io/inbox", false);
}
BENCHMARK(BM_CheckUnknownKey);

}  // namespace

BENCHMARK_MAIN();
