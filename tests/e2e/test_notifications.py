"""Page messages of kind "notify" reach the desktop's notification server with
their sound; a call asks for the window's attention while another is active.
The notification service's page commands work against the test notification
server; texts with NUL or markup reach any server whole and as text, also
Debian's dunst."""

import html
import time
import unittest

import gi

gi.require_version("Pango", "1.0")
from gi.repository import GLib, Pango

from desktop_services import (ActivatableNotificationServer, Dunst, FakeDesktopServices, ServicesTestCase,
                              active_window, control_notification_server, name_has_owner, open_other_window,
                              window_hints)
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


class NotificationTextsTest(ServicesTestCase):
    watcher = False

    def test_a_nul_in_a_title_or_body_cuts_nothing(self):
        self.start_shell("http://localhost:3000/?scenario=notify-texts-at-limits")
        message = self.services.wait_notifications(1)[0]
        self.assertEqual((message["summary"], message["body"]), ("nul\ufffdtitle", "nul\ufffdbody"))
        sent = self.app.wait_report("notify-texts-at-limits", "sent")
        self.assertEqual(sent["data"]["api"], {"ok": True})
        api = self.services.wait_notifications(2)[1]
        self.assertEqual((api["summary"], api["body"]), ("api\ufffdtitle", "api\ufffdbody"))


MARKUP_BODIES = {
    "Markup first": '<a href="https://example.org/">link</a> & <b>bold</b>',
    "Markup by the API": "<i>italic</i> & <u>underlined</u>",
}


class MarkupServerStartedOnDemandTest(ServicesTestCase):
    """The server exists only as a service that the bus starts on the first call,
    and answers its capabilities late."""

    notifications = False
    watcher = False

    def test_the_first_notifications_reach_a_markup_server_escaped(self):
        server = ActivatableNotificationServer(self.desktop, self.bus(), body_markup=True, capabilities_delay=0.5)
        self.start_shell("http://localhost:3000/?scenario=notify-markup-first")
        first = wait_until(server.notifications, what="a notification at the server started on demand")[0]
        self.assertEqual(first["summary"], "Markup first")
        self.assertEqual(first["body"], html.escape(MARKUP_BODIES["Markup first"]))
        self.assertEqual(self.app.wait_report("notify-markup-first", "sent")["data"]["api"], {"ok": True})
        api = wait_until(lambda: len(server.notifications()) >= 2 and server.notifications()[1],
                         what="the page API's notification")
        self.assertEqual(api["body"], html.escape(MARKUP_BODIES["Markup by the API"]))


class DunstTest(ServicesTestCase):
    """Debian's dunst, the notification server that a user runs, started by the
    bus on the program's first notification. It reads markup in bodies: a body
    with tags reaches it as text, which it shows as written and not bold."""

    notifications = False
    watcher = False

    def test_a_page_message_and_an_api_notification_reach_dunst_as_text(self):
        bus = self.bus()
        dunst = Dunst(self.desktop, bus)
        self.start_shell("http://localhost:3000/?scenario=notify-markup-first")
        wait_until(lambda: name_has_owner(bus, "org.freedesktop.Notifications"), what="the bus to start dunst")
        self.assertEqual(dunst.server_information()[0], "dunst")
        self.assertIn("body-markup", dunst.capabilities())
        self.assertEqual(self.app.wait_report("notify-markup-first", "sent")["data"]["api"], {"ok": True})

        by_summary = wait_until(lambda: (lambda got: len(got) >= 2 and got)(
                                    {n["summary"]: n for n in dunst.history()}),
                                what="both notifications in dunst's history")
        self.assertEqual(sorted(by_summary), ["Markup by the API", "Markup first"])
        for summary, body in MARKUP_BODIES.items():
            with self.subTest(summary=summary):
                notification = by_summary[summary]
                self.assertEqual(notification["appname"], "Quellmarch")
                self.assertEqual(notification["body"], html.escape(body))
                # What dunst draws: its format's markup with the body in it. The
                # body's tags are text there, and no attribute (bold, a link, ...)
                # reaches past the bold summary into the body.
                _, attributes, text, _ = Pango.parse_markup(notification["message"], -1, "\0")
                self.assertEqual(text, summary + "\n" + body)
                summary_end = len(summary.encode("utf-8"))
                ends = [a.end_index for a in attributes.get_attributes()]
                self.assertTrue(ends)
                self.assertLessEqual(max(ends), summary_end)


class MarkupServerRestartTest(ServicesTestCase):
    """The server is replaced by another one, which reads markup too and answers
    its capabilities only after a second, while the page notifies every 25 ms."""

    watcher = False
    server_options = {"body_markup": True, "allow_replacement": True}

    def test_notifications_across_a_restart_are_escaped_and_none_is_lost(self):
        self.start_shell("http://localhost:3000/?scenario=notify-stream")
        self.services.wait_notifications(10)
        second = FakeDesktopServices(self.desktop, notifications=True, watcher=False, body_markup=True,
                                     capabilities_delay=1.0, replace=True, allow_replacement=True)
        self.addCleanup(second.stop)
        received = wait_until(lambda: len(second.notifications()) >= 20 and second.notifications(),
                              what="notifications at the server that took over")
        first = self.services.notifications()
        numbers = set()
        for notification in first + received:
            with self.subTest(title=notification["summary"]):
                number = int(notification["summary"][1:])
                self.assertEqual(notification["body"], "&lt;b&gt;%d&lt;/b&gt; &amp; more" % number)
                numbers.add(number)
        last = max(int(n["summary"][1:]) for n in received)
        self.assertEqual(sorted(set(range(1, last + 1)) - numbers), [])


class RefusingServerTest(ServicesTestCase):
    """The server answers Notify with the id 0 for notifications titled "Refused",
    which names no notification: it did not show it."""

    watcher = False
    server_options = {"answer_zero_to": ["Refused"]}

    def test_a_refused_notification_is_not_active_and_one_with_its_id_still_comes(self):
        self.start_shell("http://localhost:3000/?scenario=notify-refused")
        refused = self.app.wait_report("notify-refused", "refused")["data"]
        self.assertEqual(refused, {"active": []})
        shown = self.app.wait_report("notify-refused", "shown")["data"]["active"]
        self.assertEqual([(n["id"], n["title"]) for n in shown], [(5, "Instead")])
        instead = wait_until(lambda: [n for n in self.services.notifications() if n["summary"] == "Instead"],
                             what="the notification after the refused one")[0]
        self.assertEqual(instead["replaces_id"], 0)
        self.assertEqual([n["summary"] for n in self.services.notifications()], ["Refused", "Instead"])


class PageCommandsTest(ServicesTestCase):
    """The server answers its capabilities late, as one that is busy or just
    started does: the page's reports come before the server has the notifications."""

    watcher = False
    server_options = {"capabilities_delay": 0.5}

    def notify_calls(self, title):
        return [n for n in self.services.notifications() if n["summary"] == title]

    def first_notify_call(self, title):
        """The server's Notify call for the title: the page may say that it showed
        a notification before the server has logged it."""
        return wait_until(lambda: self.notify_calls(title), what="the Notify call of " + title)[0]

    def test_active_notifications_are_listed_until_closed_and_removed_on_request(self):
        self.start_shell("http://localhost:3000/?scenario=active-notifications")
        shown = self.app.wait_report("active-notifications", "shown")["data"]["active"]
        self.assertEqual([(n["id"], n["title"], n["body"]) for n in shown], [(1, "First", "one"), (2, "Second", "two")])
        self.assertEqual(shown[0]["extra"], {"n": 1})
        first = self.first_notify_call("First")
        second = self.first_notify_call("Second")

        control_notification_server(self.bus(), "Close", GLib.Variant("(uu)", (first["id"], 2)))
        after = self.app.wait_report("active-notifications", "after-close")["data"]["active"]
        self.assertEqual([n["id"] for n in after], [2])

        removed = self.app.wait_report("active-notifications", "removed")["data"]["active"]
        self.assertEqual(removed, [])
        closes = wait_until(lambda: self.services.calls("notifications", "CloseNotification"),
                            what="CloseNotification")
        self.assertEqual([c["id"] for c in closes], [second["id"]])

    def test_an_action_chosen_on_the_server_reaches_the_pages_listener(self):
        self.start_shell("http://localhost:3000/?scenario=notification-actions")
        shown = self.app.wait_report("notification-actions", "shown")["data"]
        self.assertEqual([n["id"] for n in shown["received"]], [7])
        self.assertIn("no-such-type", shown["unknown"]["error"])
        notify = self.first_notify_call("Reply?")
        self.assertEqual(notify["actions"], ["reply", "Reply", "later", "Later"])

        bus = self.bus()
        # A signal from a peer that is not the server is no action of the user.
        bus.connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   "ActionInvoked", GLib.Variant("(us)", (notify["id"], "forged")))
        control_notification_server(bus, "InvokeAction", GLib.Variant("(us)", (notify["id"], "later")))
        action = self.app.wait_report("notification-actions", "action")["data"]
        self.assertEqual(action["actionId"], "later")
        self.assertEqual((action["notification"]["id"], action["notification"]["title"]), (7, "Reply?"))
        self.assertEqual(len(self.app.reports("notification-actions", "action")), 1)

    def test_a_channels_sound_and_importance_reach_the_server(self):
        self.start_shell("http://localhost:3000/?scenario=channel-sound")
        shown = self.app.wait_report("channel-sound", "shown")["data"]
        self.assertEqual([c["id"] for c in shown["channels"]], ["calls", "quiet"])
        self.assertEqual([c["id"] for c in shown["after"]], ["calls"])
        self.services.wait_notifications(2)
        call = self.first_notify_call("Call from Grace")
        self.assertEqual(call["hints"], {"desktop-entry": "com.dovrantel.quellmarch",
                                         "sound-name": "phone-incoming-call", "urgency": 2})
        quiet = self.first_notify_call("Quiet note")
        self.assertEqual(quiet["hints"], {"desktop-entry": "com.dovrantel.quellmarch",
                                          "sound-name": "message-new-instant", "urgency": 0})

    def test_a_held_notification_comes_at_its_time_and_a_cancelled_one_never(self):
        self.start_shell("http://localhost:3000/?scenario=scheduled-notifications")
        held = self.app.wait_report("scheduled-notifications", "held")["data"]
        self.assertEqual([n["id"] for n in held["held"]], [11, 12, 13])
        self.assertEqual([n["id"] for n in held["afterCancel"]], [11, 13])
        self.assertIn("repeating", held["repeating"]["error"])
        # The sentinel is due after the cancelled one: once it is here, the
        # cancelled one would have come too.
        wait_until(lambda: self.notify_calls("Sentinel"), what="the sentinel notification")
        self.assertEqual([n["summary"] for n in self.services.notifications()], ["First", "Sentinel"])
        times = held["times"]
        for title, due in (("First", times["first"]), ("Sentinel", times["sentinel"])):
            with self.subTest(title=title):
                # Never early (the page's and the server's clocks are the same wall clock).
                self.assertGreaterEqual(self.notify_calls(title)[0]["time"] * 1000, due - 5)
        done = self.app.wait_report("scheduled-notifications", "all-shown")["data"]
        self.assertEqual(sorted(n["id"] for n in done["active"]), [11, 13])

    def test_the_app_commands_answer_for_this_desktop(self):
        self.start_shell("http://localhost:3000/?scenario=app-commands")
        answers = self.app.wait_report("app-commands", "answers")["data"]
        self.assertEqual(answers["hostVersion"], {"value": answers["version"]["value"]})
        self.assertRegex(answers["hostVersion"]["value"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(answers["bundleType"], {"value": None})  # run from the build folder
        self.assertEqual(answers["supportsMultipleWindows"], {"value": True})
        self.assertEqual(answers["listener"], {"value": "registered and removed"})


if __name__ == "__main__":
    unittest.main()
