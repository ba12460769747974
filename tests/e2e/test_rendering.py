"""The web view's rendering path on this machine: what the engine's web process
is started with, and that the page is drawn with it."""

import glob
import unittest

from e2e import ShellTestCase, process_tree, wait_until, web_process_environment

DMABUF = "WEBKIT_DISABLE_DMABUF_RENDERER"
COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE"


class RenderingTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        # The harness switches compositing off for every other test; here the
        # program meets the machine as a user's session would give it.
        self.desktop.env.pop(COMPOSITING, None)
        self.desktop.env.pop(DMABUF, None)

    def start_and_draw(self, extra_env=None):
        """Starts the program on the sample page; its web process's environment,
        once the page has loaded and been drawn."""
        shell = self.start_shell("http://localhost:3000/?scenario=hello", extra_env=extra_env)
        window = shell.wait_window()
        self.app.wait_report("hello", "loaded")
        environment = wait_until(lambda: web_process_environment(process_tree(shell.process.pid)), timeout=30,
                                 what="the web process")
        # The page is really on screen: its text and buttons, not one flat colour.
        wait_until(lambda: self.colours_in(window) >= 16, timeout=30, what="the page drawn in the window")
        return environment

    def colours_in(self, window):
        result = self.desktop.run(["import", "-window", str(window), "-format", "%k", "info:"])
        try:
            return int(result.stdout.strip() or 0)
        except ValueError:
            return 0

    def test_without_a_gpu_the_engine_starts_without_the_dmabuf_renderer(self):
        if glob.glob("/dev/dri/renderD*"):
            self.skipTest("this machine has a GPU render node")
        self.assertEqual(self.start_and_draw().get(DMABUF), "1")

    def test_the_users_setting_wins(self):
        self.assertEqual(self.start_and_draw({DMABUF: "0"}).get(DMABUF), "0")

    def test_a_compositing_setting_of_the_user_leaves_the_dmabuf_renderer_alone(self):
        environment = self.start_and_draw({COMPOSITING: "1"})
        self.assertEqual(environment.get(COMPOSITING), "1")
        self.assertNotIn(DMABUF, environment)


if __name__ == "__main__":
    unittest.main()
