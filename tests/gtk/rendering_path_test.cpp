// The web view's rendering path: the decision from what the machine shows, the
// probe that finds it, and the setting that the engine then sees.
#include "rendering_path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace platform::gtk {

// Lets gtest print a RenderingPath by its enumerator name in failure messages rather than as a raw
// number; a value outside the three listed cases prints nothing.
void PrintTo(RenderingPath path, std::ostream* out) {
    switch (path) {
        case RenderingPath::UserSetting: *out << "UserSetting"; return;
        case RenderingPath::EngineDefault: *out << "EngineDefault"; return;
        case RenderingPath::SoftwareGl: *out << "SoftwareGl"; return;
    }
}

namespace {

namespace fs = std::filesystem;

// Every node built here is named renderD128. Usable defaults to true and accelerated to unset, so
// a row states only what differs: gpu("virtio_gpu", true, false) is an openable virtio node that
// reported no 3D.
RenderNode gpu(std::string driver, bool usable = true, std::optional<bool> accelerated = std::nullopt) {
    return RenderNode{"renderD128", std::move(driver), usable, accelerated};
}

// One row of the decision table: a readable name, the facts handed to choose_rendering_path, and
// the path it must return.
struct DecisionCase {
    const char* name;
    RenderingFacts facts;
    RenderingPath expected;
};

// Printing just the name keeps parameter dumps short. The naming lambda at the end of the table
// also turns the name into the test's suffix, so every name must be unique and a valid identifier.
void PrintTo(const DecisionCase& c, std::ostream* out) { *out << c.name; }

class RenderingDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

// The decision depends only on the facts it is given, so each row runs with no files or
// environment set up.
TEST_P(RenderingDecisionTest, ChoosesThePath) {
    EXPECT_EQ(choose_rendering_path(GetParam().facts), GetParam().expected);
}

// Default facts: no user setting, no forced software and no render nodes, which the table expects
// to give SoftwareGl.
const RenderingFacts kNoGpu{};
const RenderingFacts kIntelGpu{.render_nodes = {gpu("i915")}};

INSTANTIATE_TEST_SUITE_P(
    Table, RenderingDecisionTest,
    ::testing::Values(
        // The user's setting wins, whatever the machine has, whatever its value.
        DecisionCase{"user_keeps_dmabuf_without_gpu", {.dmabuf_renderer_setting = "0"}, RenderingPath::UserSetting},
        DecisionCase{"user_drops_dmabuf_with_gpu",
                     {.dmabuf_renderer_setting = "1", .render_nodes = {gpu("amdgpu")}},
                     RenderingPath::UserSetting},
        DecisionCase{"user_empty_value", {.dmabuf_renderer_setting = ""}, RenderingPath::UserSetting},
        DecisionCase{"user_compositing_setting", {.compositing_mode_setting = "1"}, RenderingPath::UserSetting},
        DecisionCase{"user_setting_beats_forced_software",
                     {.dmabuf_renderer_setting = "0", .software_gl_forced = true},
                     RenderingPath::UserSetting},
        // Software GL: no node, none usable, none that draws, or Mesa told so.
        DecisionCase{"no_render_node", kNoGpu, RenderingPath::SoftwareGl},
        DecisionCase{"node_not_usable", {.render_nodes = {gpu("i915", false)}}, RenderingPath::SoftwareGl},
        DecisionCase{"vgem_only", {.render_nodes = {gpu("vgem")}}, RenderingPath::SoftwareGl},
        DecisionCase{"vkms_only", {.render_nodes = {gpu("vkms")}}, RenderingPath::SoftwareGl},
        DecisionCase{"virtio_without_3d", {.render_nodes = {gpu("virtio_gpu", true, false)}},
                     RenderingPath::SoftwareGl},
        DecisionCase{"vmwgfx_without_3d", {.render_nodes = {gpu("vmwgfx", true, false)}}, RenderingPath::SoftwareGl},
        DecisionCase{"software_forced_over_gpu", {.software_gl_forced = true, .render_nodes = {gpu("i915")}},
                     RenderingPath::SoftwareGl},
        // A usable GPU: the engine's default.
        DecisionCase{"intel", kIntelGpu, RenderingPath::EngineDefault},
        DecisionCase{"nvidia", {.render_nodes = {gpu("nvidia")}}, RenderingPath::EngineDefault},
        DecisionCase{"virtio_with_3d", {.render_nodes = {gpu("virtio_gpu", true, true)}},
                     RenderingPath::EngineDefault},
        DecisionCase{"vmwgfx_with_3d", {.render_nodes = {gpu("vmwgfx", true, true)}}, RenderingPath::EngineDefault},
        DecisionCase{"unknown_driver_counts_as_gpu", {.render_nodes = {gpu("")}}, RenderingPath::EngineDefault},
        DecisionCase{"one_usable_gpu_among_others",
                     {.render_nodes = {gpu("vgem"), gpu("i915", false), gpu("amdgpu")}},
                     RenderingPath::EngineDefault}),
    [](const ::testing::TestParamInfo<DecisionCase>& param) { return std::string(param.param.name); });

// The probe, on a machine laid out in a folder: /dev/dri and /sys/class/drm.
class RenderingProbeTest : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX in place, so pattern holds the real folder name only after the
    // call; on a null return the ASSERT ends SetUp and the test body does not run. The probe is
    // pointed only at these places, never at the host's /dev/dri, /sys or real environment.
    void SetUp() override {
        char pattern[] = "/tmp/rendering-probe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "dev/dri");
        fs::create_directories(root_ / "sys/class/drm");
        places_.dev_dri = root_ / "dev/dri";
        places_.sys_class_drm = root_ / "sys/class/drm";
        // Variables are answered from env_, so a test sets the environment by assigning the map.
        // The returned pointer stays valid only while env_ keeps that entry unchanged.
        places_.getenv = [this](const char* name) -> const char* {
            auto it = env_.find(name);
            return it == env_.end() ? nullptr : it->second.c_str();
        };
    }
    // remove_all deletes the symlinks themselves, not what they point to, so /dev/null is left
    // alone.
    void TearDown() override { fs::remove_all(root_); }

    // A node with its driver link, as the kernel shows it. The node is a
    // character device that anyone may open (/dev/null), which answers no GPU request.
    void add_node(const std::string& node, const std::string& driver) {
        // Because the node links to /dev/null, it opens as a character device but answers no GPU
        // request.
        fs::create_symlink("/dev/null", root_ / "dev/dri" / node);
        fs::create_directories(root_ / "sys/class/drm" / node / "device");
        // The link's target is never created, so the probe can learn the driver only from the
        // link's text. The last part of that text is the name, as the i915 check below relies on.
        fs::create_directory_symlink("../../../../bus/pci/drivers/" + driver,
                                     root_ / "sys/class/drm" / node / "device/driver");
    }

    // Temporary machine root, created anew for each test and removed in TearDown.
    fs::path root_;
    // The probe's view of the machine: the two folders plus the getenv hook into env_.
    MachinePlaces places_;
    // The fake environment. An absent key reads as unset, which differs from a key mapped to an
    // empty string.
    std::map<std::string, std::string> env_;
};

// Nodes are added out of order, yet the probe must return them sorted by name. card0 is left out
// by its name rather than its type, since the type test below shows that a regular file named like
// a render node is still listed.
TEST_F(RenderingProbeTest, FindsTheNodesAndTheirDrivers) {
    add_node("renderD129", "amdgpu");
    add_node("renderD128", "i915");
    std::ofstream(root_ / "dev/dri/card0") << "";  // a display node, not for rendering
    RenderingFacts facts = probe_rendering_facts(places_);
    ASSERT_EQ(facts.render_nodes.size(), 2u);
    EXPECT_EQ(facts.render_nodes[0].name, "renderD128");
    EXPECT_EQ(facts.render_nodes[0].driver, "i915");
    EXPECT_TRUE(facts.render_nodes[0].usable);
    // i915 is not asked about 3D, so accelerated stays unset, and the decision treats an unset
    // value as a working GPU.
    EXPECT_FALSE(facts.render_nodes[0].accelerated.has_value());
    EXPECT_EQ(facts.render_nodes[1].driver, "amdgpu");
    EXPECT_EQ(choose_rendering_path(facts), RenderingPath::EngineDefault);
}

// A missing folder must give an empty list rather than an error, and an empty list means software
// GL.
TEST_F(RenderingProbeTest, NoDriFolderIsSoftwareGl) {
    fs::remove_all(root_ / "dev/dri");
    RenderingFacts facts = probe_rendering_facts(places_);
    EXPECT_TRUE(facts.render_nodes.empty());
    EXPECT_EQ(choose_rendering_path(facts), RenderingPath::SoftwareGl);
}

// A dangling link is still listed but marked unusable. With no /sys entry its driver is empty, and
// an empty driver on a usable node would count as a GPU. It is the usable flag alone that sends
// this node to software.
TEST_F(RenderingProbeTest, ANodeThatCannotBeOpenedIsNotUsable) {
    fs::create_symlink(root_ / "nowhere", root_ / "dev/dri/renderD128");
    RenderingFacts facts = probe_rendering_facts(places_);
    ASSERT_EQ(facts.render_nodes.size(), 1u);
    EXPECT_FALSE(facts.render_nodes[0].usable);
    EXPECT_EQ(facts.render_nodes[0].driver, "");
    EXPECT_EQ(choose_rendering_path(facts), RenderingPath::SoftwareGl);
}

// Every variant starts from a clean tree. add_node is called and then its /dev/null link is
// removed, so the driver link in /sys stays and only the node's file type changes.
TEST_F(RenderingProbeTest, OnlyACharacterDeviceIsARenderNode) {
    // A file, a pipe or a folder that merely has a render node's name draws nothing.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"regular file", [](const fs::path& path) { std::ofstream(path) << ""; }},
        {"fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
        {"folder", [](const fs::path& path) { fs::create_directory(path); }},
        {"link to a regular file", [this](const fs::path& path) {
             std::ofstream(root_ / "plain") << "";
             fs::create_symlink(root_ / "plain", path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "dev/dri");
        fs::remove_all(root_ / "sys/class/drm");
        // The link variant creates root_/plain, so it is cleared here too, before any rebuild.
        fs::remove_all(root_ / "plain");
        fs::create_directories(root_ / "dev/dri");
        add_node("renderD129", "i915");
        fs::remove(root_ / "dev/dri/renderD129");
        c.make(root_ / "dev/dri/renderD129");
        RenderingFacts facts = probe_rendering_facts(places_);
        ASSERT_EQ(facts.render_nodes.size(), 1u);
        EXPECT_FALSE(facts.render_nodes[0].usable);
        EXPECT_EQ(choose_rendering_path(facts), RenderingPath::SoftwareGl);
    }
}

// /dev/null opens, so the node counts as usable. The failed 3D query must be recorded as false
// rather than left unset, because an unset value would pass as a GPU.
TEST_F(RenderingProbeTest, AVirtualGpuThatCannotBeAskedOffersNo3d) {
    // A device that answers no GPU request: the probe must not take that for 3D.
    add_node("renderD128", "virtio_gpu");
    RenderingFacts facts = probe_rendering_facts(places_);
    ASSERT_EQ(facts.render_nodes.size(), 1u);
    EXPECT_EQ(facts.render_nodes[0].accelerated, std::optional<bool>(false));
    EXPECT_EQ(choose_rendering_path(facts), RenderingPath::SoftwareGl);
}

// A user variable counts when present, even if empty. LIBGL_ALWAYS_SOFTWARE forces software for
// "1" and "Yes", but not for "0", "False" or "". MESA_LOADER_DRIVER_OVERRIDE forces software only
// for kms_swrast here.
TEST_F(RenderingProbeTest, ReadsTheUsersSettingsAndMesasSoftwareSwitches) {
    add_node("renderD128", "i915");
    struct Case {
        std::map<std::string, std::string> env;
        RenderingPath expected;
    };
    const std::vector<Case> cases = {
        {{}, RenderingPath::EngineDefault},
        {{{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, RenderingPath::UserSetting},
        {{{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}}, RenderingPath::UserSetting},
        {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, RenderingPath::SoftwareGl},
        {{{"LIBGL_ALWAYS_SOFTWARE", "Yes"}}, RenderingPath::SoftwareGl},
        {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, RenderingPath::EngineDefault},
        {{{"LIBGL_ALWAYS_SOFTWARE", "False"}}, RenderingPath::EngineDefault},
        {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, RenderingPath::EngineDefault},
        {{{"MESA_LOADER_DRIVER_OVERRIDE", "kms_swrast"}}, RenderingPath::SoftwareGl},
        {{{"MESA_LOADER_DRIVER_OVERRIDE", "iris"}}, RenderingPath::EngineDefault},
    };
    for (const Case& c : cases) {
        // Assigning replaces the whole map, so no variable carries over from an earlier case.
        env_ = c.env;
        RenderingFacts facts = probe_rendering_facts(places_);
        EXPECT_EQ(choose_rendering_path(facts), c.expected) << (c.env.empty() ? "" : c.env.begin()->first + "=" +
                                                                                          c.env.begin()->second);
    }
    // The user's value is kept verbatim, as text, not read as a boolean.
    env_ = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "yes"}};
    EXPECT_EQ(probe_rendering_facts(places_).dmabuf_renderer_setting, std::optional<std::string>("yes"));
}

// What the engine's processes will see in the environment.
class ApplyRenderingPathTest : public ::testing::Test {
protected:
    // The host's value is saved and then cleared, so each test starts with the variable unset.
    void SetUp() override {
        if (const char* value = ::getenv(kDmabufRendererVariable)) saved_ = value;
        ::unsetenv(kDmabufRendererVariable);
    }
    // TearDown restores the host's value, or removes the variable if there was none, so later
    // tests see the process environment unchanged.
    void TearDown() override {
        if (saved_) ::setenv(kDmabufRendererVariable, saved_->c_str(), 1);
        else ::unsetenv(kDmabufRendererVariable);
    }
    // Reads the real process environment, which is what apply_rendering_path writes to.
    static std::optional<std::string> value() {
        const char* text = ::getenv(kDmabufRendererVariable);
        return text ? std::optional<std::string>(text) : std::nullopt;
    }

    std::optional<std::string> saved_;
};

// The return value lists the variables the call actually set, here the single one it set to "1".
TEST_F(ApplyRenderingPathTest, SoftwareGlSwitchesTheDmabufRendererOff) {
    EXPECT_EQ(apply_rendering_path(RenderingPath::SoftwareGl), std::vector<std::string>{kDmabufRendererVariable});
    EXPECT_EQ(value(), std::optional<std::string>("1"));
}

TEST_F(ApplyRenderingPathTest, TheEnginesDefaultAndTheUsersSettingChangeNothing) {
    EXPECT_EQ(apply_rendering_path(RenderingPath::EngineDefault), std::vector<std::string>{});
    EXPECT_EQ(value(), std::nullopt);
    EXPECT_EQ(apply_rendering_path(RenderingPath::UserSetting), std::vector<std::string>{});
    EXPECT_EQ(value(), std::nullopt);
    // The user's own value is kept, and is not the program's to take back.
    ::setenv(kDmabufRendererVariable, "0", 1);
    // The variable is already set, so the call writes nothing and reports nothing; the user's "0"
    // survives.
    EXPECT_EQ(apply_rendering_path(RenderingPath::SoftwareGl), std::vector<std::string>{});
    EXPECT_EQ(value(), std::optional<std::string>("0"));
}

}  // namespace
}  // namespace platform::gtk
