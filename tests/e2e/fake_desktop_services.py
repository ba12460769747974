#!/usr/bin/python3
"""Test stand-ins for the desktop's services on a private session bus: a
notification server (org.freedesktop.Notifications) and a tray's
StatusNotifierWatcher (org.kde.StatusNotifierWatcher). Every call they receive
is appended to a JSON-lines file. Prints "ready" once its names are owned.

The notification server also answers a test's requests on its own interface
(TEST_XML): to close one of its notifications, or to act as if the user chose
one of its actions, each as the real server's signal. It can be told to
misbehave with the notifications of given summaries: to answer Notify with the
id 0, or never to answer it.

The StatusNotifierWatcher keeps one entry per registered item and announces a
host that registers, as real watchers do. It can be told to refuse the first
registrations of items as a watcher does whose object does not answer yet."""

import argparse
import json
import os
import sys
import time

from gi.repository import Gio, GLib

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.dovrantel.quellmarch.TestNotificationServer">
    <method name="Close"><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
    <method name="InvokeAction"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class Recorder:
    def __init__(self, path):
        self.path = path

    def add(self, entry):
        entry = dict(entry, time=time.time(), pid=os.getpid())
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def serve_notifications(bus, recorder, body_markup=False, capabilities_delay=0.0, answer_zero_to=(),
                        never_answer=()):
    next_id = [0]
    unanswered = []  # kept, so that the calls stay open
    path = "/org/freedesktop/Notifications"
    interface = "org.freedesktop.Notifications"

    def closed(connection, notification_id, reason):
        connection.emit_signal(None, path, interface, "NotificationClosed",
                               GLib.Variant("(uu)", (notification_id, reason)))

    def on_call(connection, sender, object_path, called_interface, method, parameters, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = parameters.unpack()
            if summary in answer_zero_to or summary in never_answer:
                recorder.add({"service": "notifications", "call": "Notify", "sender": sender, "app_name": app_name,
                              "replaces_id": replaces_id, "summary": summary, "body": body,
                              "id": 0 if summary in answer_zero_to else None})
                if summary in answer_zero_to:
                    invocation.return_value(GLib.Variant("(u)", (0,)))
                else:
                    unanswered.append(invocation)
                return
            if replaces_id:
                notification_id = replaces_id
            else:
                next_id[0] += 1
                notification_id = next_id[0]
            recorder.add({"service": "notifications", "call": "Notify", "sender": sender, "app_name": app_name,
                          "replaces_id": replaces_id, "app_icon": app_icon, "summary": summary, "body": body,
                          "actions": actions, "hints": hints, "expire_timeout": timeout, "id": notification_id})
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "CloseNotification":
            (notification_id,) = parameters.unpack()
            recorder.add({"service": "notifications", "call": "CloseNotification", "sender": sender,
                          "id": notification_id})
            invocation.return_value(None)
            closed(connection, notification_id, 3)
        elif method == "GetCapabilities":
            capabilities = ["body", "sound", "actions"] + (["body-markup"] if body_markup else [])
            recorder.add({"service": "notifications", "call": "GetCapabilities", "sender": sender})

            def answer():
                invocation.return_value(GLib.Variant("(as)", (capabilities,)))
                return False

            if capabilities_delay > 0:
                GLib.timeout_add(int(capabilities_delay * 1000), answer)
            else:
                answer()
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        elif method == "Close":
            notification_id, reason = parameters.unpack()
            invocation.return_value(None)
            closed(connection, notification_id, reason)
        elif method == "InvokeAction":
            notification_id, action_key = parameters.unpack()
            invocation.return_value(None)
            connection.emit_signal(None, path, interface, "ActionInvoked",
                                   GLib.Variant("(us)", (notification_id, action_key)))
        else:
            invocation.return_value(None)

    for info in Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces:
        bus.register_object(path, info, on_call, None, None)
    return "org.freedesktop.Notifications"


def serve_watcher(bus, recorder, refuse_registrations=0):
    items = []
    to_refuse = [refuse_registrations]
    path = "/StatusNotifierWatcher"
    interface = "org.kde.StatusNotifierWatcher"

    def on_call(connection, sender, object_path, called_interface, method, parameters, invocation):
        (argument,) = parameters.unpack()
        if method == "RegisterStatusNotifierItem":
            refused = to_refuse[0] > 0
            recorder.add({"service": "watcher", "call": method, "sender": sender, "item": argument,
                          "refused": refused})
            if refused:
                to_refuse[0] -= 1
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject",
                                             "No such object path '%s'" % path)
                return
            item = argument if not argument.startswith("/") else sender + argument
            if item not in items:
                items.append(item)
                connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                       GLib.Variant("(s)", (argument,)))
        elif method == "RegisterStatusNotifierHost":
            recorder.add({"service": "watcher", "call": method, "sender": sender, "host": argument})
            invocation.return_value(None)
            connection.emit_signal(None, path, interface, "StatusNotifierHostRegistered", None)
            return
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object(path, info, on_call, on_get, None)
    return "org.kde.StatusNotifierWatcher"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--log", required=True, help="file that receives one JSON line per call")
    parser.add_argument("--notifications", action="store_true", help="serve org.freedesktop.Notifications")
    parser.add_argument("--watcher", action="store_true", help="serve org.kde.StatusNotifierWatcher")
    parser.add_argument("--body-markup", action="store_true", help="say that the notification server reads markup")
    parser.add_argument("--capabilities-delay", type=float, default=0.0,
                        help="seconds before the notification server answers GetCapabilities")
    parser.add_argument("--answer-zero-to", action="append", default=[], metavar="SUMMARY",
                        help="answer Notify with the id 0 for notifications with this summary")
    parser.add_argument("--never-answer", action="append", default=[], metavar="SUMMARY",
                        help="never answer Notify for notifications with this summary")
    parser.add_argument("--refuse-registrations", type=int, default=0, metavar="N",
                        help="answer the first N RegisterStatusNotifierItem calls with UnknownObject")
    parser.add_argument("--replace", action="store_true", help="take the names from their running owners")
    parser.add_argument("--allow-replacement", action="store_true",
                        help="let a later server take the names (this one then ends)")
    args = parser.parse_args()

    recorder = Recorder(args.log)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    names = []
    if args.notifications:
        names.append(serve_notifications(bus, recorder, args.body_markup, args.capabilities_delay,
                                         args.answer_zero_to, args.never_answer))
    if args.watcher:
        names.append(serve_watcher(bus, recorder, args.refuse_registrations))

    loop = GLib.MainLoop()
    pending = set(names)

    def acquired(connection, name):
        pending.discard(name)
        if not pending:
            print("ready", flush=True)

    def lost(connection, name):
        if name in pending:
            print("cannot own " + name, file=sys.stderr, flush=True)
        loop.quit()

    flags = Gio.BusNameOwnerFlags.DO_NOT_QUEUE
    if args.replace:
        flags |= Gio.BusNameOwnerFlags.REPLACE
    if args.allow_replacement:
        flags |= Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT
    for name in names:
        Gio.bus_own_name_on_connection(bus, name, flags, acquired, lost)
    if not names:
        print("ready", flush=True)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
