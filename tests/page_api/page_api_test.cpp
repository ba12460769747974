// The page API scripts, run in JavaScriptCore with a stand-in for the internal
// page bridge that records every command: each function reaches the command
// that the permission tables name, with the arguments the native side reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "js_context.hpp"
#include "platform/json.hpp"
#include "platform/page_api.hpp"

namespace {

// A stand-in for the runtime's internal bridge: records the calls and answers
// each with a value of the shape its command returns.
constexpr const char* kRecordingBridge = R"JS(
globalThis.window = globalThis;
var calls = [];
window.__HOST_INTERNALS__ = {
  invoke: function (cmd, args) {
    calls.push({ cmd: cmd, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
    var answer = { x: 0, y: 0, width: 1, height: 1 };
    if (/\|(new|create_default)$/.test(cmd)) answer = [7, "id"];
    if (/\|(items|get_all_windows|get_all_webviews|available_monitors|rgba)$/.test(cmd)) answer = [];
    if (cmd === "plugin:event|listen") answer = 5;
    return Promise.resolve(answer);
  },
  transformCallback: function () { return 42; },
  unregisterCallback: function () {},
  metadata: { currentWindow: { label: "main" }, currentWebview: { windowLabel: "main", label: "main" },
              path: { separator: "/", delimiter: ":" } },
};
window.Notification = { permission: "default" };
true;
)JS";

// The bridge stand-in followed by the four page API scripts, in their order.
std::unique_ptr<JsContext> page_with_host() {
    // Each call builds a new context, so the recorded calls and the globals from one test never
    // reach another. The caller owns the returned context.
    auto js = std::make_unique<JsContext>();
    // The bridge script ends with the expression true, so any other text here means it threw
    // before it installed window.__HOST_INTERNALS__ and the global calls array that the page
    // scripts and calls_of rely on.
    EXPECT_EQ(js->run(kRecordingBridge), "true");
    // rfind with position 0 only finds a leading prefix, so this fails just when run reports a
    // thrown exception, whose text always starts with "exception". A script that ends in undefined
    // or any other value passes. The scripts run in the order that page_api_scripts gives them.
    for (std::string_view script : platform::page_api_scripts()) EXPECT_EQ(js->run(script).rfind("exception", 0), std::string::npos);
    return js;
}

// The commands that the expression's calls sent, with their arguments.
platform::Json calls_of(JsContext& js, const std::string& expression) {
    // invoke looks up the global name calls each time it records, so pointing that name at a new
    // empty array leaves only this expression's calls in the result.
    js.run("calls = [];");
    // A synchronous throw becomes a recorded entry whose cmd starts with "threw: ". It then fails
    // the command match and shows up in the failure message, instead of ending the test loop. A
    // rejected promise is not caught by this try.
    js.run("try { (" + expression + "); } catch (e) { calls.push({ cmd: 'threw: ' + e }); }");
    // run gives back the JSON text of the calls array, which is parsed into a list of objects that
    // each have a cmd and, for real bridge calls, an args member.
    return *platform::parse_json(js.run("calls"));
}

// One row of the command table: a page expression, and the command key that at least one of its
// recorded calls must name.
struct CommandCase {
    const char* expression;
    const char* command;
};

// Every command that the grants of window "main" name and that the page API offers
// a function for, and the opener's three (which no grant names).
const std::vector<CommandCase> kGrantedCommands = {
    {"__HOST__.app.getBundleType()", "plugin:app|bundle_type"},
    {"__HOST__.app.getHostVersion()", "plugin:app|host_version"},
    {"__HOST__.app.getIdentifier()", "plugin:app|identifier"},
    {"__HOST__.app.getName()", "plugin:app|name"},
    {"__HOST__.app.onBackButtonPress(function () {})", "plugin:app|register_listener"},
    {"new __HOST__.core.PluginListener('app', 'back-button', 3).unregister()", "plugin:app|remove_listener"},
    {"__HOST__.app.supportsMultipleWindows()", "plugin:app|supports_multiple_windows"},
    {"__HOST__.app.getVersion()", "plugin:app|version"},
    {"__HOST__.deepLink.getCurrent()", "plugin:deep-link|get_current"},
    {"__HOST__.event.emit('e', 1)", "plugin:event|emit"},
    {"__HOST__.event.emitTo('main', 'e', 1)", "plugin:event|emit_to"},
    {"__HOST__.event.listen('e', function () {})", "plugin:event|listen"},
    {"__HOST__.event.listen('e', function () {}).then(function (stop) { return stop(); })", "plugin:event|unlisten"},
    {"__HOST__.image.Image.fromBytes([1, 2])", "plugin:image|from_bytes"},
    {"__HOST__.image.Image.fromPath('/icon.png')", "plugin:image|from_path"},
    {"__HOST__.image.Image.new([0, 0, 0, 0], 1, 1)", "plugin:image|new"},
    {"new __HOST__.image.Image(7).rgba()", "plugin:image|rgba"},
    {"new __HOST__.image.Image(7).size()", "plugin:image|size"},
    {"new __HOST__.menu.Menu(7, 'm').append([])", "plugin:menu|append"},
    {"__HOST__.menu.Menu.default()", "plugin:menu|create_default"},
    {"new __HOST__.menu.Menu(7, 'm').get('x')", "plugin:menu|get"},
    {"new __HOST__.menu.Menu(7, 'm').insert([], 0)", "plugin:menu|insert"},
    {"new __HOST__.menu.CheckMenuItem(7, 'c').isChecked()", "plugin:menu|is_checked"},
    {"new __HOST__.menu.MenuItem(7, 'i').isEnabled()", "plugin:menu|is_enabled"},
    {"new __HOST__.menu.Menu(7, 'm').items()", "plugin:menu|items"},
    {"__HOST__.menu.MenuItem.new({ text: 'x' })", "plugin:menu|new"},
    {"new __HOST__.menu.Menu(7, 'm').popup()", "plugin:menu|popup"},
    {"new __HOST__.menu.Menu(7, 'm').prepend([])", "plugin:menu|prepend"},
    {"new __HOST__.menu.Menu(7, 'm').remove(new __HOST__.menu.MenuItem(8, 'i'))", "plugin:menu|remove"},
    {"new __HOST__.menu.Submenu(7, 's').removeAt(0)", "plugin:menu|remove_at"},
    {"new __HOST__.menu.MenuItem(7, 'i').setAccelerator('Ctrl+Q')", "plugin:menu|set_accelerator"},
    {"new __HOST__.menu.Menu(7, 'm').setAsAppMenu()", "plugin:menu|set_as_app_menu"},
    {"new __HOST__.menu.Submenu(7, 's').setAsHelpMenuForNSApp()", "plugin:menu|set_as_help_menu_for_nsapp"},
    {"new __HOST__.menu.Menu(7, 'm').setAsWindowMenu()", "plugin:menu|set_as_window_menu"},
    {"new __HOST__.menu.Submenu(7, 's').setAsWindowsMenuForNSApp()", "plugin:menu|set_as_windows_menu_for_nsapp"},
    {"new __HOST__.menu.CheckMenuItem(7, 'c').setChecked(true)", "plugin:menu|set_checked"},
    {"new __HOST__.menu.MenuItem(7, 'i').setEnabled(false)", "plugin:menu|set_enabled"},
    {"new __HOST__.menu.IconMenuItem(7, 'i').setIcon(null)", "plugin:menu|set_icon"},
    {"new __HOST__.menu.MenuItem(7, 'i').setText('t')", "plugin:menu|set_text"},
    {"new __HOST__.menu.PredefinedMenuItem(7, 'p').text()", "plugin:menu|text"},
    {"__HOST__.notification.cancel([1])", "plugin:notification|cancel"},
    {"__HOST__.core.checkPermissions('notification')", "plugin:notification|check_permissions"},
    {"__HOST__.notification.createChannel({ id: 'c', name: 'C' })", "plugin:notification|create_channel"},
    {"__HOST__.notification.removeChannel('c')", "plugin:notification|delete_channel"},
    {"__HOST__.notification.active()", "plugin:notification|get_active"},
    {"__HOST__.notification.pending()", "plugin:notification|get_pending"},
    {"__HOST__.notification.isPermissionGranted()", "plugin:notification|is_permission_granted"},
    {"__HOST__.notification.channels()", "plugin:notification|list_channels"},
    {"__HOST__.notification.registerActionTypes([])", "plugin:notification|register_action_types"},
    {"__HOST__.notification.onAction(function () {})", "plugin:notification|register_listener"},
    {"__HOST__.notification.removeActive([1])", "plugin:notification|remove_active"},
    {"__HOST__.path.basename('/a/b.txt', '.txt')", "plugin:path|basename"},
    {"__HOST__.path.dirname('/a/b')", "plugin:path|dirname"},
    {"__HOST__.path.extname('/a/b.txt')", "plugin:path|extname"},
    {"__HOST__.path.isAbsolute('/a')", "plugin:path|is_absolute"},
    {"__HOST__.path.join('a', 'b')", "plugin:path|join"},
    {"__HOST__.path.normalize('a/../b')", "plugin:path|normalize"},
    {"__HOST__.path.resolve('a', 'b')", "plugin:path|resolve"},
    {"__HOST__.path.appDataDir()", "plugin:path|resolve_directory"},
    {"new __HOST__.image.Image(7).close()", "plugin:resources|close"},
    {"__HOST__.tray.TrayIcon.getById('t')", "plugin:tray|get_by_id"},
    {"__HOST__.tray.TrayIcon.new({ tooltip: 'x' })", "plugin:tray|new"},
    {"__HOST__.tray.TrayIcon.removeById('t')", "plugin:tray|remove_by_id"},
    {"new __HOST__.tray.TrayIcon(7, 't').setIcon(null)", "plugin:tray|set_icon"},
    {"new __HOST__.tray.TrayIcon(7, 't').setIconAsTemplate(true)", "plugin:tray|set_icon_as_template"},
    {"new __HOST__.tray.TrayIcon(7, 't').setIconWithAsTemplate(null, true)", "plugin:tray|set_icon_with_as_template"},
    {"new __HOST__.tray.TrayIcon(7, 't').setMenu(null)", "plugin:tray|set_menu"},
    {"new __HOST__.tray.TrayIcon(7, 't').setShowMenuOnLeftClick(false)", "plugin:tray|set_show_menu_on_left_click"},
    {"new __HOST__.tray.TrayIcon(7, 't').setTempDirPath('/tmp')", "plugin:tray|set_temp_dir_path"},
    {"new __HOST__.tray.TrayIcon(7, 't').setTitle('x')", "plugin:tray|set_title"},
    {"new __HOST__.tray.TrayIcon(7, 't').setTooltip('x')", "plugin:tray|set_tooltip"},
    {"new __HOST__.tray.TrayIcon(7, 't').setVisible(true)", "plugin:tray|set_visible"},
    {"__HOST__.webview.getAllWebviews()", "plugin:webview|get_all_webviews"},
    {"__HOST__.webview.getCurrentWebview().internalToggleDevtools()", "plugin:webview|internal_toggle_devtools"},
    {"__HOST__.webview.getCurrentWebview().position()", "plugin:webview|webview_position"},
    {"__HOST__.webview.getCurrentWebview().size()", "plugin:webview|webview_size"},
    {"__HOST__.window.getCurrentWindow().activityName()", "plugin:window|activity_name"},
    {"__HOST__.window.availableMonitors()", "plugin:window|available_monitors"},
    {"__HOST__.window.currentMonitor()", "plugin:window|current_monitor"},
    {"__HOST__.window.cursorPosition()", "plugin:window|cursor_position"},
    {"__HOST__.window.getAllWindows()", "plugin:window|get_all_windows"},
    {"__HOST__.window.getCurrentWindow().innerPosition()", "plugin:window|inner_position"},
    {"__HOST__.window.getCurrentWindow().innerSize()", "plugin:window|inner_size"},
    {"__HOST__.window.getCurrentWindow().internalToggleMaximize()", "plugin:window|internal_toggle_maximize"},
    {"__HOST__.window.getCurrentWindow().isAlwaysOnTop()", "plugin:window|is_always_on_top"},
    {"__HOST__.window.getCurrentWindow().isClosable()", "plugin:window|is_closable"},
    {"__HOST__.window.getCurrentWindow().isDecorated()", "plugin:window|is_decorated"},
    {"__HOST__.window.getCurrentWindow().isEnabled()", "plugin:window|is_enabled"},
    {"__HOST__.window.getCurrentWindow().isFocused()", "plugin:window|is_focused"},
    {"__HOST__.window.getCurrentWindow().isFullscreen()", "plugin:window|is_fullscreen"},
    {"__HOST__.window.getCurrentWindow().isMaximizable()", "plugin:window|is_maximizable"},
    {"__HOST__.window.getCurrentWindow().isMaximized()", "plugin:window|is_maximized"},
    {"__HOST__.window.getCurrentWindow().isMinimizable()", "plugin:window|is_minimizable"},
    {"__HOST__.window.getCurrentWindow().isMinimized()", "plugin:window|is_minimized"},
    {"__HOST__.window.getCurrentWindow().isResizable()", "plugin:window|is_resizable"},
    {"__HOST__.window.getCurrentWindow().isVisible()", "plugin:window|is_visible"},
    {"__HOST__.window.monitorFromPoint(1, 2)", "plugin:window|monitor_from_point"},
    {"__HOST__.window.getCurrentWindow().outerPosition()", "plugin:window|outer_position"},
    {"__HOST__.window.getCurrentWindow().outerSize()", "plugin:window|outer_size"},
    {"__HOST__.window.primaryMonitor()", "plugin:window|primary_monitor"},
    {"__HOST__.window.getCurrentWindow().scaleFactor()", "plugin:window|scale_factor"},
    {"__HOST__.window.getCurrentWindow().sceneIdentifier()", "plugin:window|scene_identifier"},
    {"__HOST__.window.getCurrentWindow().setFocus()", "plugin:window|set_focus"},
    {"__HOST__.window.getCurrentWindow().show()", "plugin:window|show"},
    {"__HOST__.window.getCurrentWindow().theme()", "plugin:window|theme"},
    {"__HOST__.window.getCurrentWindow().title()", "plugin:window|title"},
    {"__HOST__.opener.openUrl('https://example.org/')", "plugin:opener|open_url"},
    {"__HOST__.opener.openPath('/tmp/x')", "plugin:opener|open_path"},
    {"__HOST__.opener.revealItemInDir('/tmp/x')", "plugin:opener|reveal_item_in_dir"},
};

// A row passes if its command appears anywhere among the calls, not only first. For example, the
// unlisten row records plugin:event|listen and then plugin:event|unlisten, and it matches on the
// second call.
TEST(PageApi, EachFunctionCallsTheCommandItsNameSays) {
    auto js = page_with_host();
    for (const auto& c : kGrantedCommands) {
        platform::Json calls = calls_of(*js, c.expression);
        bool found = false;
        // found is an OR over every call, so extra calls before or after the expected one do not
        // matter. An entry of the form "threw: ..." never equals a command key.
        for (const auto& call : calls) found = found || call["cmd"] == c.command;
        // On failure, every call the expression sent is printed, so a wrong command name or a
        // thrown error can be read straight from the message.
        EXPECT_TRUE(found) << c.expression << " sent " << platform::to_json_text(calls);
    }
}

// Unlike the test above, this compares the whole first call, including args. An extra, renamed or
// missing argument member fails.
TEST(PageApi, ArgumentsAreThoseTheNativeCommandsRead) {
    auto js = page_with_host();
    struct ArgsCase {
        const char* expression;
        // Written as JSON text and parsed before the comparison, so both sides are Json values.
        const char* call;  // the first call, as JSON
    };
    // handler is 42 in every listen case because the bridge's transformCallback returns 42 for any
    // callback. The Window target's label "main" comes from metadata.currentWindow in the bridge
    // script. The global listens, including the deep-link onOpenUrl one, carry the target kind
    // Any.
    const std::vector<ArgsCase> cases = {
        {"__HOST__.event.emit('shell://to-native', '{\"kind\":\"x\"}')",
         R"({"cmd":"plugin:event|emit","args":{"event":"shell://to-native","payload":"{\"kind\":\"x\"}"}})"},
        // An absent payload is left out; the native side reads it as null.
        {"__HOST__.event.emit('e')", R"({"cmd":"plugin:event|emit","args":{"event":"e"}})"},
        {"__HOST__.event.listen('shell://to-web', function () {})",
         R"({"cmd":"plugin:event|listen","args":{"event":"shell://to-web","target":{"kind":"Any"},"handler":42}})"},
        {"__HOST__.deepLink.onOpenUrl(function () {})",
         R"({"cmd":"plugin:event|listen","args":{"event":"deep-link://new-url","target":{"kind":"Any"},"handler":42}})"},
        {"__HOST__.window.getCurrentWindow().listen('e', function () {})",
         R"({"cmd":"plugin:event|listen","args":{"event":"e","target":{"kind":"Window","label":"main"},"handler":42}})"},
        {"__HOST__.window.getCurrentWindow().setFocus()", R"({"cmd":"plugin:window|set_focus","args":{"label":"main"}})"},
        {"__HOST__.opener.openUrl('https://example.org/')",
         R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.org/"}})"},
    };
    // Each case runs in the same context as the ones before it, and calls_of empties the recorded
    // calls before every case.
    for (const auto& c : cases) {
        platform::Json calls = calls_of(*js, c.expression);
        // ASSERT stops the test before calls[0] would be read from an empty list when an
        // expression sent nothing.
        ASSERT_FALSE(calls.empty()) << c.expression;
        EXPECT_EQ(calls[0], *platform::parse_json(c.call)) << c.expression;
    }
    // The function that listen resolves to removes that registration.
    platform::Json calls = calls_of(*js, "__HOST__.event.listen('e', function () {}).then(function (stop) { stop(); })");
    // The bridge answers plugin:event|listen with 5, so stop must send 5 back as eventId for the
    // event "e". Exactly two calls means stop sent one unlisten and nothing else.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["args"], *platform::parse_json(R"({"event":"e","eventId":5})"));
}

// The key list is sorted before the comparison, so the order in which the scripts define members
// does not matter. Only the set of names counts.
TEST(PageApi, TwelveModulesAndThreeReadOnlyServiceMembers) {
    auto js = page_with_host();
    // Object.keys returns only enumerable own properties, so a member defined as non-enumerable
    // would be missing here and fail this line.
    EXPECT_EQ(js->run("Object.keys(__HOST__).sort()"),
              R"(["app","core","deepLink","dpi","event","image","menu","mocks","notification","opener","path","tray","webview","webviewWindow","window"])");
    // Each service member must be a data property that holds an object and is neither writable nor
    // configurable, so page code can neither reassign nor delete it. An accessor property has no
    // value, so typeof would give "undefined" and fail.
    for (const char* member : {"deepLink", "notification", "opener"}) {
        std::string descriptor = js->run(std::string("(function (d) { return [typeof d.value, d.writable, d.configurable]; })"
                                                     "(Object.getOwnPropertyDescriptor(__HOST__, '") +
                                         member + "'))");
        EXPECT_EQ(descriptor, R"(["object",false,false])") << member;
    }
    // Running a service script again leaves its member as it was.
    js->run("var before = __HOST__.opener;");
    js->run(platform::page_api_scripts()[3]);
    // The test compares against the object saved in before, from the earlier run.
    EXPECT_EQ(js->run("__HOST__.opener === before"), "true");
}

// The context has no bridge at all, so each script is evaluated with neither __HOST_INTERNALS__
// nor __HOST__ present.
TEST(PageApi, ScriptsDoNothingWithoutTheirBridgeOrHost) {
    // Without the internal bridge there is no __HOST__; without __HOST__ the
    // service scripts add nothing and fail nowhere.
    JsContext js;
    // window is aliased to the global object just as the bridge script does, so any failure comes
    // from the missing internals, not from a missing window.
    js.run("globalThis.window = globalThis; true;");
    // Expecting exactly undefined also rules out a thrown exception, since run would then return
    // text that starts with "exception".
    for (std::string_view script : platform::page_api_scripts()) EXPECT_EQ(js.run(script), "undefined");
    // run returns JSON text, so the string that typeof gives arrives wrapped in quotes.
    EXPECT_EQ(js.run("typeof window.__HOST__"), "\"undefined\"");
}

// The test adds setMockHandler to the bridge and captures the handler that the mocks pass to it in
// mocked. Calling mocked directly with a command, arguments and null shows what the mocks answer,
// without invoke being involved.
TEST(PageApi, MocksAnswerInsteadOfTheNativeSide) {
    auto js = page_with_host();
    // The mocks hand every call to their handler (the bridge stand-in records the
    // handler it is given, so a mock call never reaches it).
    js->run(R"(
        var mocked = null;
        window.__HOST_INTERNALS__.setMockHandler = function (h) { mocked = h; };
        __HOST__.mocks.mockIPC(function (cmd, args) { return "mocked " + cmd; });
        var answer = mocked("plugin:app|version", {}, null);
    )");
    // The answer is the mockIPC callback's return for the command name it was given.
    EXPECT_EQ(js->run("answer"), R"("mocked plugin:app|version")");
    // mockWindows makes the first label the current window.
    js->run("__HOST__.mocks.mockWindows('other', 'third');");
    EXPECT_EQ(js->run("__HOST__.window.getCurrentWindow().label"), R"("other")");
    // The captured handler is the one that mockWindows installed, and it answers get_all_windows
    // with every label it was given, in order.
    EXPECT_EQ(js->run("mocked('plugin:window|get_all_windows', {}, null)"), R"(["other","third"])");
    // clearMocks must undo both mocks.
    js->run("__HOST__.mocks.clearMocks();");
    // The current window label falls back to "main", the label in the bridge metadata.
    EXPECT_EQ(js->run("__HOST__.window.getCurrentWindow().label"), R"("main")");
    // mocked holds null, and only setMockHandler assigns it in this test, so clearMocks passed
    // null to the bridge.
    EXPECT_EQ(js->run("mocked"), "null");
}

}  // namespace
