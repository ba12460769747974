"""The tray icon: a StatusNotifierItem with the window icon's pixels, the tooltip
"Quellmarch" and the menu "Show Quellmarch" / "Quit", read and used over D-Bus,
and its registration with watchers that start after the program, restart, or
refuse it for a while."""

import time
import unittest

from desktop_services import (WATCHER_NAME, WATCHER_PATH, CallMonitor, DebianStatusNotifierWatcher,
                              FakeDesktopServices, ServicesTestCase, active_window, click_menu_item, menu_layout,
                              name_has_owner, open_other_window, tray_item_address)
from e2e import wait_until
from gi.repository import GLib

WEB_URL = "http://localhost:3000/?scenario=hello"


class TrayTest(ServicesTestCase):
    def start_with_tray(self):
        registered = len(self.services.calls("watcher", "RegisterStatusNotifierItem"))
        shell = self.start_shell(WEB_URL)
        window = shell.wait_window()
        registration = wait_until(lambda: self.services.calls("watcher", "RegisterStatusNotifierItem")[registered:],
                                  what="the tray item's registration")[0]
        return shell, window, *tray_item_address(registration)

    def test_item_registers_with_icon_tooltip_and_menu(self):
        _shell, _window, name, path = self.start_with_tray()
        bus = self.bus()
        item = bus.properties(name, path, "org.kde.StatusNotifierItem")
        self.assertEqual(item["ToolTip"], ("", [], "Quellmarch", ""))
        self.assertEqual(item["Status"], "Active")
        self.assertEqual(item["Category"], "ApplicationStatus")
        self.assertTrue(item["ItemIsMenu"])
        pixmaps = item["IconPixmap"]
        self.assertEqual([(w, h, len(pixels)) for w, h, pixels in pixmaps], [(32, 32, 32 * 32 * 4)])
        # ARGB32: a fully transparent corner pixel has alpha 0 first; some pixel is opaque.
        pixels = bytes(pixmaps[0][2])
        self.assertTrue(any(pixels[i] == 0xFF for i in range(0, len(pixels), 4)))

        entries = menu_layout(bus, name, item["Menu"])
        self.assertEqual([props.get("label") for _id, props in entries], ["Show Quellmarch", "Quit"])
        self.assertTrue(all(props.get("enabled", True) for _id, props in entries))

    def test_quit_ends_the_program_with_code_zero(self):
        shell, _window, name, path = self.start_with_tray()
        bus = self.bus()
        menu = bus.properties(name, path, "org.kde.StatusNotifierItem")["Menu"]
        quit_id = [item_id for item_id, props in menu_layout(bus, name, menu) if props.get("label") == "Quit"][0]
        click_menu_item(bus, name, menu, quit_id)
        self.assertEqual(shell.wait_exit(), 0)

    def test_show_makes_a_hidden_window_visible_and_brings_it_forward(self):
        shell, window, name, path = self.start_with_tray()
        open_other_window(self.desktop)
        self.desktop.run(["xdotool", "windowunmap", "--sync", str(window)])
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the window to be hidden")
        bus = self.bus()
        menu = bus.properties(name, path, "org.kde.StatusNotifierItem")["Menu"]
        show_id = [item_id for item_id, props in menu_layout(bus, name, menu)
                   if props.get("label") == "Show Quellmarch"][0]
        click_menu_item(bus, name, menu, show_id)
        self.assertEqual(shell.wait_window(), window)
        wait_until(lambda: active_window(self.desktop) == window, what="the window in the foreground")
        self.assertIsNone(shell.process.poll())

    def test_a_host_that_asks_the_item_gets_the_same_menu(self):
        # Hosts that ignore ItemIsMenu call Activate (left) or ContextMenu (right).
        for method in ("Activate", "ContextMenu"):
            with self.subTest(method=method):
                shell, _window, name, path = self.start_with_tray()
                bus = self.bus()
                bus.call(name, path, "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (700, 500)))
                wait_until(lambda: self.menu_window_at(700, 500), what="the menu at the click")
                self.desktop.run(["xdotool", "key", "Down", "Down", "Return"])
                self.assertEqual(shell.wait_exit(), 0)

    def menu_window_at(self, x, y):
        found = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^quellmarch-desktop$"]).stdout
        for window in found.split():
            info = self.desktop.run(["xwininfo", "-id", window]).stdout
            if "Absolute upper-left X:  %d\n" % x in info and "Absolute upper-left Y:  %d\n" % y in info:
                return window
        return None


class TrayWithoutWatcherTest(ServicesTestCase):
    watcher = False

    def test_starts_without_a_watcher_and_registers_when_one_appears(self):
        shell = self.start_shell(WEB_URL)
        shell.wait_window()
        self.app.wait_report("hello", "loaded")
        self.assertIsNone(shell.process.poll())
        time.sleep(0.5)
        watcher = FakeDesktopServices(self.desktop, notifications=False, watcher=True)
        self.addCleanup(watcher.stop)
        name, path = tray_item_address(watcher.wait_registration())
        item = self.bus().properties(name, path, "org.kde.StatusNotifierItem")
        self.assertEqual(item["ToolTip"][2], "Quellmarch")


# The item's tries with one watcher that keeps refusing, and the least pause
# before each try after the first: it doubles from 0.1 s up to 3.2 s.
TRIES_PER_WATCHER = 8
PAUSES = [min(0.1 * 2 ** i, 3.2) for i in range(TRIES_PER_WATCHER - 1)]


def assert_item_answers(test, bus, name, path="/StatusNotifierItem"):
    item = bus.properties(name, path, "org.kde.StatusNotifierItem")
    test.assertEqual(item["ToolTip"][2], "Quellmarch")
    labels = [props.get("label") for _id, props in menu_layout(bus, name, item["Menu"])]
    test.assertEqual(labels, ["Show Quellmarch", "Quit"])


class TrayWithARefusingWatcherTest(ServicesTestCase):
    """A watcher whose object does not answer at first: it refuses the first
    registrations with UnknownObject."""

    notifications = False
    server_options = {"refuse_registrations": 3}

    def test_a_refused_registration_is_tried_again_after_growing_pauses(self):
        shell = self.start_shell(WEB_URL)
        shell.wait_window()
        name, path = tray_item_address(self.services.wait_registration())
        calls = self.services.calls("watcher", "RegisterStatusNotifierItem")
        self.assertEqual([c["refused"] for c in calls], [True, True, True, False])
        for pause, before, after in zip(PAUSES, calls, calls[1:]):
            self.assertGreaterEqual(after["time"] - before["time"], pause)
        assert_item_answers(self, self.bus(), name, path)


class TrayWithAWatcherThatKeepsRefusingTest(ServicesTestCase):
    notifications = False
    server_options = {"refuse_registrations": 1000}

    def test_tries_are_bounded_and_a_host_that_registers_starts_them_again(self):
        shell = self.start_shell(WEB_URL)
        shell.wait_window()

        def tries():
            return self.services.calls("watcher", "RegisterStatusNotifierItem")

        calls = wait_until(lambda: len(tries()) >= TRIES_PER_WATCHER and tries(), what="the item's tries")
        for pause, before, after in zip(PAUSES, calls, calls[1:]):
            self.assertGreaterEqual(after["time"] - before["time"], pause)
        # Longer than the longest pause: a try that was still to come has come.
        time.sleep(2 * PAUSES[-1])
        self.assertEqual(len(tries()), TRIES_PER_WATCHER)
        self.assertIsNone(shell.process.poll())

        self.bus().call(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierHost",
                        GLib.Variant("(s)", ("org.kde.StatusNotifierHost-test",)))
        wait_until(lambda: len(tries()) > TRIES_PER_WATCHER, what="a try after the host's registration")


class TrayWithDebiansWatcherTest(ServicesTestCase):
    """Debian's status-notifier-watcher, started after the program and restarted
    as a panel is at login and after a crash. It owns its name a moment before
    its object answers."""

    notifications = False
    watcher = False
    starts = 5

    def start_program(self):
        shell = self.start_shell(WEB_URL)
        shell.wait_window()
        bus = self.bus()
        self.assertFalse(name_has_owner(bus, WATCHER_NAME))
        name = "org.kde.StatusNotifierItem-%d-1" % shell.process.pid
        wait_until(lambda: name_has_owner(bus, name), what="the item's bus name")
        return bus, name

    def start_watcher(self, bus):
        watcher = DebianStatusNotifierWatcher(self.desktop, bus)
        self.addCleanup(watcher.stop)
        return watcher

    def test_the_item_is_listed_and_answers_after_each_start_of_the_watcher(self):
        bus, name = self.start_program()
        monitor = CallMonitor(self.desktop, WATCHER_NAME, "RegisterStatusNotifierItem")
        for start in range(1, self.starts + 1):
            watcher = self.start_watcher(bus)
            listed = wait_until(lambda: watcher.items(), what="the item listed after start %d" % start)
            self.assertEqual(listed, [name], "start %d" % start)
            assert_item_answers(self, bus, name)
            watcher.stop()
        # One accepted registration per start; the refused ones were tried again.
        wait_until(lambda: [c["answer"] for c in monitor.calls()].count("return") >= self.starts,
                   what="the answers to the registrations")
        answers = [c["answer"] for c in monitor.calls()]
        self.assertEqual(answers.count("return"), self.starts, answers)

    def test_a_host_that_registers_has_the_item_registered_again_and_listed_once(self):
        bus, name = self.start_program()
        monitor = CallMonitor(self.desktop, WATCHER_NAME, "RegisterStatusNotifierItem")
        watcher = self.start_watcher(bus)
        wait_until(lambda: watcher.items(), what="the item listed")

        def accepted():
            return [c for c in monitor.calls() if c["answer"] == "return"]

        wait_until(lambda: len(accepted()) == 1, what="the item's registration to be answered")
        watcher.register_host("org.kde.StatusNotifierHost-test")
        wait_until(lambda: len(accepted()) == 2, what="the item's registration after the host's")
        self.assertEqual(watcher.items(), [name])
        assert_item_answers(self, bus, name)


if __name__ == "__main__":
    unittest.main()
