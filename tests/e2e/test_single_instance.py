"""One running instance: later launches hand their deep links to it and end with
code 0 without a window; the deep-link service keeps a start-up link."""

import json
import os
import signal
import stat
import time
import unittest

from desktop_services import ServicesTestCase, active_window, open_other_window
from e2e import wait_until

IDENTIFIER = "com.dovrantel.quellmarch"


class SingleInstanceTest(ServicesTestCase):
    notifications = False

    def start_first(self, args=()):
        shell = self.start_shell("http://localhost:3000/?scenario=deep-links", args=args)
        window = shell.wait_window()
        current = self.app.wait_report("deep-links", "current")
        return shell, window, current["data"]

    def later(self, args=()):
        return self.start_shell("http://localhost:3000/", args=args)

    def received_links(self):
        return [json.loads(r["data"]["detail"])["url"] for r in self.app.reports("deep-links", "message")]

    def test_later_launch_shows_the_window_and_hands_over_its_links_in_order(self):
        first, window, _current = self.start_first()
        open_other_window(self.desktop)
        self.desktop.run(["xdotool", "windowunmap", "--sync", str(window)])
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the window to be hidden")

        second = self.later(["quellmarch://a", "quellmarch://b"])
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(first.wait_window(), window)
        wait_until(lambda: active_window(self.desktop) == window, what="the window in the foreground")
        wait_until(lambda: len(self.received_links()) >= 2, what="two deep links")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), ["quellmarch://a", "quellmarch://b"])
        # The later process built nothing: one window, one tray item.
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertEqual(len(self.services.calls("watcher", "RegisterStatusNotifierItem")), 1)
        self.assertIsNone(first.process.poll())

    def test_ten_simultaneous_later_launches_all_hand_over(self):
        first, window, _current = self.start_first()
        links = ["quellmarch://launch/%d" % n for n in range(10)]
        launches = [self.later([link]) for link in links]
        self.assertEqual([launch.wait_exit() for launch in launches], [0] * 10)
        wait_until(lambda: len(self.received_links()) >= 10, what="ten deep links")
        self.assertEqual(sorted(self.received_links()), sorted(links))
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertIsNone(first.process.poll())

    def test_simultaneous_first_launches_leave_one_running_instance(self):
        launches = [self.start_shell("http://localhost:3000/?scenario=hello") for _ in range(10)]
        wait_until(lambda: sum(l.process.poll() is not None for l in launches) == 9, what="nine launches to end")
        self.assertEqual(sorted(l.process.poll() for l in launches if l.process.poll() is not None), [0] * 9)
        running = [l for l in launches if l.process.poll() is None]
        self.assertEqual(len(running), 1)
        running[0].wait_window()
        time.sleep(0.5)
        self.assertEqual(len(self.desktop.windows_named("Quellmarch")), 1)

    def test_after_the_running_instance_is_killed_the_next_launch_runs(self):
        first, _window, _current = self.start_first()
        first.kill(signal.SIGKILL)
        runtime_dir = self.desktop.env["XDG_RUNTIME_DIR"]
        # The killed instance leaves its endpoint behind.
        self.assertTrue(os.path.exists(os.path.join(runtime_dir, IDENTIFIER + ".sock")))
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the killed window to go")

        successor = self.start_shell("http://localhost:3000/?scenario=hello")
        successor.wait_window()
        self.app.wait_report("hello", "loaded")
        self.assertIsNone(successor.process.poll())
        self.assertEqual(self.later(["quellmarch://after"]).wait_exit(), 0)
        self.assertIsNone(successor.process.poll())

    def test_endpoint_is_private_to_the_user(self):
        self.start_first()
        endpoint = os.stat(os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], IDENTIFIER + ".sock"))
        self.assertTrue(stat.S_ISSOCK(endpoint.st_mode))
        self.assertEqual(stat.S_IMODE(endpoint.st_mode), 0o600)
        self.assertEqual(endpoint.st_uid, os.getuid())

    def test_an_argument_that_is_not_unicode_stops_the_later_process(self):
        first, _window, _current = self.start_first()
        later = self.later([b"quellmarch://\xff"])
        self.assertEqual(later.wait_exit(), 101)
        self.assertIn("a command-line argument is not valid Unicode text", later.stderr())
        # Nothing was handed over: the next later launch's link is the first to arrive.
        self.assertEqual(self.later(["quellmarch://next"]).wait_exit(), 0)
        wait_until(lambda: self.received_links(), what="a deep link")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), ["quellmarch://next"])
        self.assertIsNone(first.process.poll())


class StartUpLinkTest(ServicesTestCase):
    notifications = False

    def test_the_deep_link_service_keeps_a_single_start_up_link(self):
        cases = [
            (["quellmarch://x"], ["quellmarch://x"]),
            (["QUELLMARCH://x"], ["quellmarch://x"]),
            (["quellmarch://x", "quellmarch://y"], None),
            ([], None),
            (["https://example.org/"], None),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                before = len(self.app.reports("deep-links", "current"))
                shell = self.start_shell("http://localhost:3000/?scenario=deep-links", args=args)
                try:
                    wait_until(lambda: len(self.app.reports("deep-links", "current")) > before,
                               what="the current link")
                    current = self.app.reports("deep-links", "current")[-1]["data"]
                    self.assertEqual(current, {"value": expected})
                    # The start-up link's own message went out before the page listened.
                    self.assertEqual(self.app.reports("deep-links", "message"), [])
                finally:
                    # The next case needs a first launch of its own.
                    shell.close()


if __name__ == "__main__":
    unittest.main()
