"""External links: "open-external" reaches the system's default handler with the
link as one argument; link clicks that the opener's interception takes over
open nothing and do not navigate."""

import glob
import time
import unittest

from desktop_services import LinkHandler, ServicesTestCase
from e2e import process_tree, wait_until, web_process_environment

DMABUF = "WEBKIT_DISABLE_DMABUF_RENDERER"
COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE"

REFUSAL = "Command plugin:opener|open_url not allowed by ACL"

# Which dispatched clicks the interception takes over (default action prevented),
# with the address it asks the opener service to open.
OPENED_ADDRESS = {
    "blank https": "https://example.org/",
    "blank http": "http://example.org/",
    "blank mailto": "mailto:someone@example.org",
    "blank tel": "tel:+10000000",
    "ctrl https": "https://example.org/",
    "shift https": "https://example.org/",
    "inside a link": "https://example.org/nested",
    "inside a shadow tree": "https://example.org/shadow",
}
INTERCEPTED = dict({case: True for case in OPENED_ADDRESS}, **{
    "plain https": False,
    "blank meta": False,
    "blank alt": False,
    "blank middle button": False,
    "blank file": False,
    "blank ftp": False,
    "blank without address": False,
})


class OpenerTest(ServicesTestCase):
    notifications = False
    watcher = False

    def setUp(self):
        super().setUp()
        self.handler = LinkHandler(self.desktop)

    def test_open_external_reaches_the_default_handler_as_one_argument(self):
        # The scenario first sends a link with a NUL: it opens nothing (the system
        # takes no NUL in an argument, and a link cut short at it is another link).
        self.start_shell("http://localhost:3000/?scenario=open-external")
        self.handler.wait_opened(2)
        time.sleep(0.5)
        self.assertEqual(sorted(self.handler.opened()),
                         [["https://example.org/a b?q=$(touch x)&r=`id`;echo"],
                          ["mailto:someone@example.org?subject=Hello"]])

    def test_the_handler_gets_the_users_environment_not_the_engines_switches(self):
        # As a user's session starts it: no rendering setting of the user's own,
        # so on a machine without a GPU the program switches the engine's DMABUF
        # renderer off for its engine alone.
        self.desktop.env.pop(COMPOSITING, None)
        self.desktop.env.pop(DMABUF, None)
        for user_setting in (None, "1"):
            with self.subTest(user_setting=user_setting):
                before = len(self.handler.opened())
                shell = self.start_shell("http://localhost:3000/?scenario=open-external",
                                         extra_env={DMABUF: user_setting} if user_setting else None)
                try:
                    self.handler.wait_opened(before + 2)
                    engine = wait_until(lambda: web_process_environment(process_tree(shell.process.pid)),
                                        timeout=30, what="the web process")
                finally:
                    shell.close()
                opened = self.handler.environments()[before:]
                self.assertEqual(len(opened), 2)
                for environment in opened:
                    self.assertEqual(environment.get(DMABUF), user_setting)
                    self.assertEqual(environment["XDG_DATA_HOME"], self.desktop.env["XDG_DATA_HOME"])
                if user_setting:
                    self.assertEqual(engine.get(DMABUF), user_setting)
                elif not glob.glob("/dev/dri/renderD*"):
                    # The program did set the switch: for its engine.
                    self.assertEqual(engine.get(DMABUF), "1")

    def test_dispatched_link_clicks_that_the_interception_takes_over(self):
        self.start_shell("http://localhost:3000/?scenario=link-clicks")
        data = self.app.wait_report("link-clicks", "results")["data"]
        results = data["results"]
        calls = data["calls"]
        for case, intercepted in INTERCEPTED.items():
            with self.subTest(case=case):
                self.assertEqual(results[case], intercepted)
                made = [(c["cmd"], c["args"], c.get("error")) for c in calls if c["case"] == case]
                expected = [("plugin:opener|open_url", {"url": OPENED_ADDRESS[case]}, REFUSAL)] if intercepted else []
                self.assertEqual(made, expected)
        # A page handler that prevented the click itself leaves nothing to the interception.
        self.assertTrue(results["already prevented"])
        self.assertEqual([c for c in calls if c["case"] == "already prevented"], [])
        self.assertEqual(data["href"], "http://localhost:3000/?scenario=link-clicks")
        time.sleep(1.0)
        self.assertEqual(self.handler.opened(), [])

    def test_a_real_click_on_a_blank_link_opens_nothing_and_does_not_navigate(self):
        shell = self.start_shell("http://localhost:3000/?scenario=blank-link-click")
        window = shell.wait_window()
        ready = self.app.wait_report("blank-link-click", "ready")["data"]
        self.desktop.run(["xdotool", "mousemove", "--window", str(window), str(int(ready["x"])), str(int(ready["y"])),
                          "click", "1"])
        clicked = self.app.wait_report("blank-link-click", "clicked")["data"]
        self.assertEqual(clicked["clicks"], [{"defaultPrevented": True, "trusted": True}])
        self.assertEqual(clicked["href"], "http://localhost:3000/?scenario=blank-link-click")
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertEqual(self.handler.opened(), [])


if __name__ == "__main__":
    unittest.main()
