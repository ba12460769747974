/*
 * Gathers the facts that decide how the web view draws, picks a rendering path from them, and
 * applies it to this process's environment. probe_rendering_facts reads environment variables
 * through MachinePlaces::getenv and lists the render nodes under its folders.
 * choose_rendering_path decides from those facts alone, without touching the machine.
 * apply_rendering_path turns the decision into environment changes.
 * choose_rendering_for_this_machine runs all three in that order and keeps the names that were
 * set, which variables_set_for_the_engine hands out afterwards.
 */
#include "rendering_path.hpp"

#include <dirent.h>
#include <drm.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <virtgpu_drm.h>
#include <vmwgfx_drm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace platform::gtk {
namespace {

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// Mesa's reading of a yes/no variable: "1", "true", "y" or "yes", in any case, is yes.
bool mesa_true(const char* value) {
    // A null pointer (variable unset) is no. The text is lowercased in a copy, so "YES" and "True"
    // count as yes, while "on" or "2" do not.
    if (!value) return false;
    std::string text(value);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return is_one_of(text, {"1", "true", "y", "yes"});
}

// A variable that is set gives a value whatever its text, so choose_rendering_path treats it as
// the user's choice.
std::optional<std::string> setting(const MachinePlaces& places, const char* name) {
    const char* value = places.getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Retries only on EINTR and EAGAIN; any other failure returns -1 with errno left as the kernel set
// it.
int drm_ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result == -1 && (errno == EINTR || errno == EAGAIN));
    return result;
}

// Whether a virtual GPU offers 3D to its guest; a device that cannot be asked offers none.
bool virtual_gpu_accelerated(const std::string& path, std::string_view driver) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool accelerated = false;
    if (driver == "virtio_gpu") {
        int value = 0;
        drm_virtgpu_getparam param{};
        param.param = VIRTGPU_PARAM_3D_FEATURES;
        // The kernel writes the answer through a user address packed into the 64-bit field, so
        // `value` must outlive the call.
        param.value = static_cast<__u64>(reinterpret_cast<std::uintptr_t>(&value));
        accelerated = drm_ioctl(fd, DRM_IOCTL_VIRTGPU_GETPARAM, &param) == 0 && value != 0;
    } else {
        drm_vmw_getparam_arg param{};
        param.param = DRM_VMW_PARAM_3D;
        accelerated = drm_ioctl(fd, DRM_IOWR(DRM_COMMAND_BASE + DRM_VMW_GET_PARAM, drm_vmw_getparam_arg), &param) == 0 &&
                      param.value != 0;
    }
    ::close(fd);
    return accelerated;
}

// Keeps the last part of the driver link's target, e.g. "../../bus/pci/drivers/i915" gives "i915".
// It is empty when the link cannot be read. readlink adds no terminator, so `length` bounds the
// view.
std::string driver_of(const MachinePlaces& places, const std::string& node) {
    std::string link = places.sys_class_drm + "/" + node + "/device/driver";
    char target[512];
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    std::string_view path(target, static_cast<std::size_t>(length));
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

RenderingPath choose_rendering_path(const RenderingFacts& facts) {
    // The order is the precedence: any user setting beats forced software GL, which beats the GPU
    // check.
    if (facts.dmabuf_renderer_setting || facts.compositing_mode_setting) return RenderingPath::UserSetting;
    if (facts.software_gl_forced) return RenderingPath::SoftwareGl;
    bool gpu = std::any_of(facts.render_nodes.begin(), facts.render_nodes.end(), [](const RenderNode& node) {
        // vgem and vkms give a render node but draw nothing themselves: Mesa
        // falls back to its software rasteriser on them.
        return node.usable && !is_one_of(node.driver, {"vgem", "vkms"}) && node.accelerated.value_or(true);
    });
    return gpu ? RenderingPath::EngineDefault : RenderingPath::SoftwareGl;
}

RenderingFacts probe_rendering_facts(const MachinePlaces& places) {
    RenderingFacts facts;
    facts.dmabuf_renderer_setting = setting(places, kDmabufRendererVariable);
    facts.compositing_mode_setting = setting(places, kCompositingModeVariable);
    const char* loader_override = places.getenv("MESA_LOADER_DRIVER_OVERRIDE");
    facts.software_gl_forced = mesa_true(places.getenv("LIBGL_ALWAYS_SOFTWARE")) ||
                               (loader_override && is_one_of(loader_override, {"swrast", "kms_swrast"}));

    DIR* dir = ::opendir(places.dev_dri.c_str());
    // Without the folder there are no nodes, which choose_rendering_path reads as software GL.
    if (!dir) return facts;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (!name.starts_with("renderD")) continue;
        RenderNode node;
        node.name = std::string(name);
        node.driver = driver_of(places, node.name);
        std::string path = places.dev_dri + "/" + node.name;
        // Only a device draws: a file or a pipe of that name is no GPU. Neither
        // looking nor asking for access opens it, so a sleeping GPU stays asleep.
        struct stat status {};
        node.usable = ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
                      ::access(path.c_str(), R_OK | W_OK) == 0;
        if (node.usable && (node.driver == "virtio_gpu" || node.driver == "vmwgfx"))
            node.accelerated = virtual_gpu_accelerated(path, node.driver);
        facts.render_nodes.push_back(std::move(node));
    }
    ::closedir(dir);
    // Sorted by name because readdir gives no fixed order, so the same machine yields the same
    // facts.
    std::sort(facts.render_nodes.begin(), facts.render_nodes.end(),
              [](const RenderNode& a, const RenderNode& b) { return a.name < b.name; });
    return facts;
}

namespace {
// Filled by choose_rendering_for_this_machine; empty before that.
std::vector<std::string> engine_variables;
}  // namespace

std::vector<std::string> apply_rendering_path(RenderingPath path) {
    std::vector<std::string> set;
    // Reads the real environment rather than MachinePlaces. Only SoftwareGl changes anything, and
    // only when the variable is still unset; every other case returns an empty list.
    if (path == RenderingPath::SoftwareGl && !::getenv(kDmabufRendererVariable)) {
        ::setenv(kDmabufRendererVariable, "1", 1);
        set.emplace_back(kDmabufRendererVariable);
    }
    return set;
}

RenderingPath choose_rendering_for_this_machine() {
    // The default places are the live environment, /dev/dri and /sys/class/drm.
    RenderingPath path = choose_rendering_path(probe_rendering_facts(MachinePlaces{}));
    engine_variables = apply_rendering_path(path);
    return path;
}

const std::vector<std::string>& variables_set_for_the_engine() { return engine_variables; }

}  // namespace platform::gtk
