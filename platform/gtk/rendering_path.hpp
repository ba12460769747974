// How the web view draws on this machine. Where the engine would draw with a
// software GL driver (no usable GPU render node, or Mesa told to rasterise in
// software), it starts without its DMABUF renderer: on such machines that path
// only adds start-up time and memory. Where a GPU is usable the engine keeps its
// default, and a rendering setting that the user has made in the environment
// always wins. The choice is made once, before the engine starts.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::gtk {

// The engine's own switches; a value of either in the environment is the user's choice.
inline constexpr const char* kDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kCompositingModeVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// One GPU render node (/dev/dri/renderD*).
struct RenderNode {
    std::string name;     // "renderD128"
    std::string driver;   // the kernel driver behind it ("i915", "amdgpu", "virtio_gpu", …); empty when unknown
    bool usable = false;  // a character device that this process may open for reading and writing
    // For virtual GPUs whose 3D acceleration depends on the host (virtio_gpu,
    // vmwgfx): whether the device offers it. Not asked of other drivers.
    std::optional<bool> accelerated = std::nullopt;
};

// What decides the rendering path, as found on the machine.
struct RenderingFacts {
    std::optional<std::string> dmabuf_renderer_setting;   // the user's value of WEBKIT_DISABLE_DMABUF_RENDERER
    std::optional<std::string> compositing_mode_setting;  // the user's value of WEBKIT_DISABLE_COMPOSITING_MODE
    bool software_gl_forced = false;  // Mesa is told to rasterise in software (LIBGL_ALWAYS_SOFTWARE, …)
    std::vector<RenderNode> render_nodes;
};

enum class RenderingPath {
    UserSetting,    // the user has set the engine's rendering; nothing is changed
    EngineDefault,  // a usable GPU: the engine chooses
    SoftwareGl,     // software GL: the engine starts without its DMABUF renderer
};

// The decision itself, from the facts alone.
RenderingPath choose_rendering_path(const RenderingFacts& facts);

// Where the probe looks; the defaults are this machine's own.
struct MachinePlaces {
    std::function<const char*(const char*)> getenv = [](const char* name) -> const char* { return std::getenv(name); };
    std::string dev_dri = "/dev/dri";
    std::string sys_class_drm = "/sys/class/drm";
};

// Reads the environment and the render nodes: no GL is loaded, and a GPU is
// never woken (only virtual GPUs are opened, to ask for their 3D support).
RenderingFacts probe_rendering_facts(const MachinePlaces& places);

// Sets the engine's switches for the path in this process's environment, which
// the engine's processes inherit; a value already there is kept. Call it before
// any other thread can read the environment. Gives the names of the variables
// that it set.
std::vector<std::string> apply_rendering_path(RenderingPath path);

// Probes this machine, chooses and applies; once, before the engine starts.
RenderingPath choose_rendering_for_this_machine();

// The variables that this program set for its engine. They are the engine's
// alone: a program opened for the user (a link's browser, a file's viewer)
// gets the environment that the user started this program with.
const std::vector<std::string>& variables_set_for_the_engine();

}  // namespace platform::gtk
