#!/usr/bin/python3
"""Test stand-ins for the desktop's services on a private session bus: a
notification server (org.freedesktop.Notifications) and a tray's
StatusNotifierWatcher (org.kde.StatusNotifierWatcher). Every call they receive
is appended to a JSON-lines file. Prints "ready" once its names are owned."""

import argparse
import json
import sys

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
  </interface>
</node>
"""


class Recorder:
    def __init__(self, path):
        self.path = path

    def add(self, entry):
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def serve_notifications(bus, recorder, body_markup=False):
    next_id = [0]

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = parameters.unpack()
            next_id[0] += 1
            recorder.add({"service": "notifications", "call": "Notify", "sender": sender, "app_name": app_name,
                          "replaces_id": replaces_id, "app_icon": app_icon, "summary": summary, "body": body,
                          "actions": actions, "hints": hints, "expire_timeout": timeout})
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "GetCapabilities":
            capabilities = ["body", "sound"] + (["body-markup"] if body_markup else [])
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", info, on_call, None, None)
    return "org.freedesktop.Notifications"


def serve_watcher(bus, recorder):
    items = []

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        (argument,) = parameters.unpack()
        if method == "RegisterStatusNotifierItem":
            items.append(argument if not argument.startswith("/") else sender + argument)
            recorder.add({"service": "watcher", "call": method, "sender": sender, "item": argument})
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (argument,)))
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
    return "org.kde.StatusNotifierWatcher"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--log", required=True, help="file that receives one JSON line per call")
    parser.add_argument("--notifications", action="store_true", help="serve org.freedesktop.Notifications")
    parser.add_argument("--watcher", action="store_true", help="serve org.kde.StatusNotifierWatcher")
    parser.add_argument("--body-markup", action="store_true", help="say that the notification server reads markup")
    args = parser.parse_args()

    recorder = Recorder(args.log)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    names = []
    if args.notifications:
        names.append(serve_notifications(bus, recorder, args.body_markup))
    if args.watcher:
        names.append(serve_watcher(bus, recorder))

    loop = GLib.MainLoop()
    pending = set(names)

    def acquired(connection, name):
        pending.discard(name)
        if not pending:
            print("ready", flush=True)

    def lost(connection, name):
        print("cannot own " + name, file=sys.stderr, flush=True)
        loop.quit()

    for name in names:
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    if not names:
        print("ready", flush=True)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
