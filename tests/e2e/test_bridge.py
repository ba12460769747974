"""The page bridge end to end: the page API and the shell's globals in the page,
messages in both directions, the permission gate on real page calls, and the
built-in page at the platform's asset origin."""

import json
import time
import unittest

from desktop_services import FakeDesktopServices
from e2e import ShellTestCase, wait_until
from page_inspector import PageInspector, free_port, inspector_env

GRANTED = "http://localhost:3000/"
NOT_GRANTED = "http://127.0.0.1:3000/"
PLACEHOLDER = "host-asset://localhost/index.html"

HOST_MODULES = ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "webviewWindow",
                "window"]
SERVICE_MEMBERS = ["deepLink", "notification", "opener"]


# The refusal of a call that does not carry the current document's token.
FOREIGN_CALL = "page call without the current document's token"


def refused(command):
    return {"error": "Command %s not allowed by ACL" % command}


class FakeNotifications(FakeDesktopServices):
    """The test notification server alone, on the test's private session bus."""

    def __init__(self, desktop):
        super().__init__(desktop, notifications=True, watcher=False)
        desktop.processes.append(self.process)

    def received(self):
        return self.notifications()

    def wait_count(self, count, timeout=20.0):
        return self.wait_notifications(count, timeout)


class BridgeTest(ShellTestCase):
    def test_page_sees_the_bridge_before_its_first_script_and_frames_see_none(self):
        shell = self.start_shell(GRANTED + "?scenario=bridge-globals")
        shell.wait_window()
        seen = self.app.wait_report("bridge-globals", "globals")["data"]
        self.assertIs(seen["bridgeAtFirstScript"], True)
        self.assertEqual(seen["features"], ["notify"])
        self.assertEqual(seen["postMessage"], "function")
        self.assertEqual(seen["hostKeys"], sorted(HOST_MODULES + SERVICE_MEMBERS))
        self.assertEqual(set(seen["moduleTypes"]), {"object"})
        for member in SERVICE_MEMBERS:
            self.assertEqual(seen["members"][member], {"type": "object", "writable": False, "configurable": False})

        frames = wait_until(lambda: len(self.app.reports("frame", "frame-sees")) >= 2 and
                            self.app.reports("frame", "frame-sees"), what="both frames' reports")
        self.assertEqual(sorted(f["data"]["href"] for f in frames),
                         ["http://localhost:3000/frame", "http://localhost:3001/frame"])
        for frame in frames:
            self.assertEqual((frame["data"]["hasShell"], frame["data"]["hasNative"], frame["data"]["hasHost"]),
                             (False, False, False), frame["data"]["href"])

    def test_post_message_text_reaches_the_native_handler_unchanged(self):
        notifications = FakeNotifications(self.desktop)
        shell = self.start_shell(GRANTED + "?scenario=bridge-to-native")
        shell.wait_window()
        self.app.wait_report("bridge-to-native", "sent")
        received = notifications.wait_count(2)
        time.sleep(1.0)  # anything dropped in error would have arrived by now, ahead of these
        received = notifications.received()
        self.assertEqual([(n["summary"], n["body"]) for n in received], [
            ('Quote " backslash \\ slash / caf\u00e9 \U0001F600', "line one\nline two\ttab \\n stays \u00e9"),
            ('\u00e9A "q" \\', "a\\b/c\r\n\u2026"),
        ])

    def test_native_messages_arrive_once_on_window_also_after_a_reload(self):
        shell = self.start_shell(GRANTED + "?scenario=bridge-to-web")
        shell.wait_window()
        ready = self.app.wait_report("bridge-to-web", "ready")["data"]
        # The page's own string emits come back; its object emit gives no DOM event.
        self.assertEqual(ready["received"], ["probe from the page", "after the object"])
        self.assertEqual(ready["onDocument"], 0)

        later = self.start_shell(GRANTED, args=["quellmarch://one"])
        self.assertEqual(later.wait_exit(), 0)
        native = self.app.wait_report("bridge-to-web", "native")["data"]
        self.assertEqual([json.loads(m) for m in native["received"]], [{"kind": "deep-link", "url": "quellmarch://one"}])
        self.assertEqual(native["onDocument"], 0)

    def test_granted_page_calls_reach_the_native_commands(self):
        notifications = FakeNotifications(self.desktop)
        shell = self.start_shell(GRANTED + "?scenario=bridge-calls")
        shell.wait_window()
        results = self.app.wait_report("bridge-calls", "results")["data"]
        self.assertEqual(results["version"], {"ok": "0.1.6"})
        self.assertEqual(results["name"], {"ok": "Quellmarch"})
        self.assertEqual(results["identifier"], {"ok": "com.dovrantel.quellmarch"})
        self.assertEqual(results["currentDeepLink"], {"ok": None})
        self.assertEqual(results["openUrl"], refused("plugin:opener|open_url"))
        self.assertEqual(results["registerScheme"], refused("plugin:deep-link|register"))
        self.assertEqual(results["setTitle"], refused("plugin:window|set_title"))
        self.assertEqual(results["title"], {"ok": "Quellmarch"})
        self.assertEqual(results["isVisible"], {"ok": True})
        self.assertEqual(results["join"], {"error": "Command plugin:path|join is not supported on this platform"})
        self.assertIn("invalid event name", results["badEventName"]["error"])
        self.assertEqual(results["permission"], {"ok": "granted"})
        self.assertEqual(results["notificationGranted"], {"ok": True})
        # Heard twice while registered (an absent payload arrives as null), not after.
        self.assertEqual(results["heard"], [
            {"event": "sample/echo", "payload": {"n": 1, "text": "caf\u00e9"}, "hasId": True},
            {"event": "sample/echo", "payload": None, "hasId": True},
        ])
        sent = notifications.wait_count(1)
        self.assertEqual((sent[0]["summary"], sent[0]["body"]), ("Sent by new Notification", "through the page API"))

    def test_pages_of_an_origin_without_grants_are_refused(self):
        notifications = FakeNotifications(self.desktop)
        shell = self.start_shell(NOT_GRANTED + "?scenario=bridge-refused")
        shell.wait_window()
        results = self.app.wait_report("bridge-refused", "results")["data"]
        self.assertEqual(results["emit"], refused("plugin:event|emit"))
        self.assertEqual(results["listen"], refused("plugin:event|listen"))
        self.assertEqual(results["version"], refused("plugin:app|version"))
        self.assertEqual(results["openUrl"], refused("plugin:opener|open_url"))
        time.sleep(1.0)
        self.assertEqual(notifications.received(), [])

    def test_a_frame_of_another_origin_cannot_use_the_channel(self):
        notifications = FakeNotifications(self.desktop)
        shell = self.start_shell(GRANTED + "?scenario=bridge-frame-attempt")
        shell.wait_window()
        frame = self.app.wait_report("bridge-frame-attempt", "frame")["data"]
        self.assertEqual((frame["hasShell"], frame["hasNative"], frame["hasHost"], frame["hasInternals"]),
                         (False, False, False, False))
        # Refused for the token alone, before anything after it is read: what the
        # call asks, or what would be wrong with it, makes no difference.
        for attempt in ("emptyToken", "guessedToken", "listen", "version", "unreadableRest", "tooLarge", "tooDeep"):
            self.assertEqual(frame[attempt], {"error": FOREIGN_CALL}, attempt)
        self.assertEqual(frame["malformed"], {"error": "malformed page call"})
        self.assertEqual(frame["parentHost"], "blocked: SecurityError")
        time.sleep(1.0)
        self.assertEqual(notifications.received(), [])

    def test_placeholder_page_is_served_from_the_asset_origin_and_calls_as_local(self):
        port = free_port()
        shell = self.start_shell(PLACEHOLDER, extra_env=inspector_env(port))
        shell.wait_window()
        page = PageInspector(port)
        self.addCleanup(page.close)
        wait_until(lambda: page.evaluate("location.href + ' ' + document.readyState") == PLACEHOLDER + " complete",
                   what="the placeholder page")
        self.assertEqual(page.evaluate("document.title"), "Quellmarch")
        self.assertEqual(page.evaluate("document.body.textContent.trim()"), "Loading Quellmarch\u2026")
        page.evaluate("""
            window.testResults = null;
            (async function () {
              const host = window.__HOST__;
              const outcome = (p) => p.then((v) => ({ok: v === undefined ? null : v}), (e) => ({error: String(e)}));
              const heard = [];
              const stop = await host.event.listen("local/echo", (e) => heard.push(e.payload));
              const emitted = await outcome(host.event.emit("local/echo", "from the built-in page"));
              for (let i = 0; i < 200 && heard.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
              await stop();
              const fetched = async (path) => {
                const response = await fetch(path);
                return {status: response.status, type: response.headers.get("Content-Type"),
                        text: (await response.text()).slice(0, 15)};
              };
              window.testResults = {
                version: await outcome(host.app.getVersion()),
                emitted: emitted,
                heard: heard,
                openUrl: await outcome(host.opener.openUrl("https://example.org/")),
                page: await fetched("/index.html"),
                missing: await fetched("/missing.html"),
                upperCase: await fetched("/INDEX.HTML"),
                root: await fetched("/"),
              };
            })();
            true
        """)
        results = wait_until(lambda: page.evaluate("window.testResults"), what="the built-in page's calls")
        self.assertEqual(results["version"], {"ok": "0.1.6"})
        self.assertEqual(results["emitted"], {"ok": None})
        self.assertEqual(results["heard"], ["from the built-in page"])
        self.assertEqual(results["openUrl"], refused("plugin:opener|open_url"))
        self.assertEqual(results["page"], {"status": 200, "type": "text/html; charset=utf-8", "text": "<!doctype html>"})
        for path in ("missing", "upperCase", "root"):
            self.assertEqual(results[path]["status"], 404, path)


if __name__ == "__main__":
    unittest.main()
