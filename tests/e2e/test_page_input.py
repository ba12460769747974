"""Page texts at their limits, end to end through the real web view: a NUL, a
line feed at the end of an event name and lone surrogates reach the native side
and come back whole, as the page wrote them."""

import unittest

from desktop_services import FakeDesktopServices
from e2e import ShellTestCase, wait_until
from page_inspector import PageInspector, free_port, inspector_env

GRANTED = "http://localhost:3000/"
ALLOWED = '": only letters, digits, "-", "/", ":" and "_" are allowed'


class PageInputTest(ShellTestCase):
    maxDiff = None

    def test_page_texts_reach_the_native_side_and_come_back_whole(self):
        notifications = FakeDesktopServices(self.desktop, notifications=True, watcher=False)
        self.addCleanup(notifications.stop)
        port = free_port()
        shell = self.start_shell(GRANTED, extra_env=inspector_env(port))
        shell.wait_window()
        page = PageInspector(port)
        self.addCleanup(page.close)
        wait_until(lambda: page.evaluate("document.readyState === 'complete' && !!window.__HOST__"),
                   what="the sample page with the page API")
        page.evaluate(r"""
            window.testResults = null;
            (async function () {
              const host = window.__HOST__;
              const outcome = (p) => p.then(
                (v) => ({ok: v === undefined ? null : v}),
                (e) => ({error: String(e), length: String(e).length}));
              window.testResults = {
                nulCommand: await outcome(host.core.invoke("plugin:app|version\u0000evil")),
                lineFeedListen: await outcome(host.event.listen("shell://to-web\n", () => {})),
                lineFeedEmit: await outcome(host.event.emit("abc\n", "x")),
                nulEventName: await outcome(host.event.emit("a\u0000b", "x")),
                loneSurrogateNotify: await outcome(host.core.invoke("plugin:notification|notify",
                  {options: {title: "\ud800 through the page API", body: "body \udc00"}})),
              };
              window.QuellmarchNative.postMessage(
                JSON.stringify({kind: "notify", title: "\udfff through the bridge", sound: "message"}));
            })();
            true
        """)
        results = wait_until(lambda: page.evaluate("window.testResults"), what="the page's calls")

        def refused(text):
            return {"error": text, "length": len(text)}

        self.assertEqual(results, {
            "nulCommand": refused("Command plugin:app|version\u0000evil not allowed by ACL"),
            "lineFeedListen": refused('invalid event name "shell://to-web\n' + ALLOWED),
            "lineFeedEmit": refused('invalid event name "abc\n' + ALLOWED),
            "nulEventName": refused('invalid event name "a\u0000b' + ALLOWED),
            "loneSurrogateNotify": {"ok": None},
        })

        shown = notifications.wait_notifications(2)
        self.assertEqual(sorted((n["summary"], n["body"]) for n in shown), [
            ("\ufffd through the bridge", ""),
            ("\ufffd through the page API", "body \ufffd"),
        ])


if __name__ == "__main__":
    unittest.main()
