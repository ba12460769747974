"""Page messages of kind "notify" reach the desktop's notification server with
their sound; a call asks for the window's attention while another is active."""

import time
import unittest

from desktop_services import ServicesTestCase, active_window, open_other_window, window_hints
from e2e import wait_until

IDENTIFIER = "com.dovrantel.quellmarch"


class NotificationsTest(ServicesTestCase):
    watcher = False

    def test_each_sound_reaches_the_notification_server(self):
        self.start_shell("http://localhost:3000/?scenario=notify-sounds")
        received = self.services.wait_notifications(3)
        time.sleep(0.5)
        received = self.services.notifications()
        expected = [
            ("Message from Ada", "Lunch at noon?", {"sound-name": "message-new-instant"}),
            ("Call from Grace", "Incoming call", {"sound-name": "phone-incoming-call"}),
            ("Silent note", "", {"suppress-sound": True}),
        ]
        self.assertEqual(len(received), 3)
        by_title = {n["summary"]: n for n in received}
        for title, body, sound in expected:
            with self.subTest(title=title):
                notification = by_title[title]
                self.assertEqual(notification["body"], body)
                self.assertEqual(notification["app_name"], "Quellmarch")
                self.assertEqual(notification["hints"], dict(sound, **{"desktop-entry": IDENTIFIER}))
                self.assertEqual(notification["replaces_id"], 0)
                self.assertEqual(notification["expire_timeout"], -1)

    def test_a_call_while_another_window_is_active_asks_for_attention_until_focused(self):
        shell = self.start_shell("http://localhost:3000/?scenario=call-when-inactive")
        window = shell.wait_window()
        self.app.wait_report("call-when-inactive", "waiting")
        self.assertEqual(window_hints(self.desktop, window), (False, False))
        open_other_window(self.desktop)
        self.app.wait_report("call-when-inactive", "sent")
        self.services.wait_notifications(1)
        wait_until(lambda: window_hints(self.desktop, window) == (True, True), what="the urgency hint")

        self.desktop.run(["xdotool", "windowactivate", "--sync", str(window)])
        wait_until(lambda: active_window(self.desktop) == window, what="the window to be active")
        wait_until(lambda: window_hints(self.desktop, window) == (False, False), what="the urgency to end")

    def test_a_call_while_the_window_is_active_asks_for_nothing(self):
        shell = self.start_shell("http://localhost:3000/?scenario=call-when-active")
        window = shell.wait_window()
        sent = self.app.wait_report("call-when-active", "sent")
        self.assertTrue(sent["data"]["hasFocus"])
        self.services.wait_notifications(1)
        time.sleep(1.0)
        self.assertEqual(active_window(self.desktop), window)
        self.assertEqual(window_hints(self.desktop, window), (False, False))


class WithoutNotificationServerTest(ServicesTestCase):
    notifications = False
    watcher = False

    def test_a_call_still_asks_for_attention_and_nothing_waits(self):
        shell = self.start_shell("http://localhost:3000/?scenario=call-when-inactive")
        window = shell.wait_window()
        self.app.wait_report("call-when-inactive", "waiting")
        open_other_window(self.desktop)
        self.app.wait_report("call-when-inactive", "sent")
        wait_until(lambda: window_hints(self.desktop, window) == (True, True), what="the urgency hint")
        self.assertIsNone(shell.process.poll())


if __name__ == "__main__":
    unittest.main()
