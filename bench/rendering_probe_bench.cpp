// The rendering-path choice runs before the engine starts, on every launch: it
// must cost well under a millisecond. On this machine as it is, and on a
// machine laid out in a folder with a GPU and a virtual GPU that must be asked
// for its 3D support.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "rendering_path.hpp"

namespace {

namespace fs = std::filesystem;
using platform::gtk::MachinePlaces;

void BM_ChooseOnThisMachine(benchmark::State& state) {
    const MachinePlaces places;
    for (auto _ : state) {
        auto path = platform::gtk::choose_rendering_path(platform::gtk::probe_rendering_facts(places));
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_ChooseOnThisMachine)->Unit(benchmark::kMicrosecond);

void BM_ChooseWithTwoRenderNodes(benchmark::State& state) {
    char pattern[] = "/tmp/rendering-probe-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const fs::path root = pattern;
    for (auto [node, driver] : {std::pair{"renderD128", "i915"}, std::pair{"renderD129", "virtio_gpu"}}) {
        fs::create_directories(root / "dev/dri");
        std::ofstream(root / "dev/dri" / node) << "";
        fs::create_directories(root / "sys/class/drm" / node / "device");
        fs::create_directory_symlink(std::string("../../../bus/pci/drivers/") + driver,
                                     root / "sys/class/drm" / node / "device/driver");
    }
    MachinePlaces places;
    places.dev_dri = root / "dev/dri";
    places.sys_class_drm = root / "sys/class/drm";
    for (auto _ : state) {
        auto path = platform::gtk::choose_rendering_path(platform::gtk::probe_rendering_facts(places));
        benchmark::DoNotOptimize(path);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ChooseWithTwoRenderNodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
