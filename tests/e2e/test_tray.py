"""The tray icon: a StatusNotifierItem with the window icon's pixels, the tooltip
"Quellmarch" and the menu "Show Quellmarch" / "Quit", read and used over D-Bus."""

import time
import unittest

from desktop_services import (FakeDesktopServices, ServicesTestCase, active_window, click_menu_item, menu_layout,
                              open_other_window, tray_item_address)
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


if __name__ == "__main__":
    unittest.main()
