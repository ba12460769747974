"""The program starts, opens its window on the web application and ends."""

import re
import unittest

from e2e import ROOT, ShellTestCase, wait_until


class StartupTest(ShellTestCase):
    def test_window_opens_on_the_web_url_with_title_and_size(self):
        shell = self.start_shell("http://localhost:3000/?scenario=hello")
        window = shell.wait_window()
        self.assertEqual(self.desktop.window_geometry(window), (1280, 800))
        loaded = self.app.wait_report("hello", "loaded")
        self.assertEqual(loaded["data"]["href"], "http://localhost:3000/?scenario=hello")
        self.assertEqual((loaded["data"]["innerWidth"], loaded["data"]["innerHeight"]), (1280, 800))

    def test_unparsable_web_url_stops_without_a_window(self):
        for text in ("", "app.quellmarch.io", "/relative/path"):
            with self.subTest(web_url=text):
                shell = self.start_shell(text)
                self.assertEqual(shell.wait_exit(), 101)
                # The place it stopped, from the project's root, not the build machine's folder.
                self.assertRegex(shell.stderr(),
                                 re.compile(r"^QUELLMARCH_WEB_URL must be a valid URL: .+ \(at src/shell\.cpp:\d+\)$",
                                            re.MULTILINE))
                self.assertNotIn(ROOT, shell.stderr())
                self.assertEqual(self.desktop.windows_named("Quellmarch"), [])

    def test_closing_the_window_ends_the_program_with_code_zero(self):
        shell = self.start_shell("http://localhost:3000/?scenario=hello")
        shell.wait_window()
        self.app.wait_report("hello", "loaded")
        self.desktop.run(["wmctrl", "-c", "Quellmarch"])
        self.assertEqual(shell.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
