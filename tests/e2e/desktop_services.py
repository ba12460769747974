"""Helpers for the end-to-end tests of the desktop services: the test
notification server and StatusNotifierWatcher, Debian's StatusNotifierWatcher and
dunst, a client and a monitor of the private session bus, a test handler for web
and mail links, and window-manager queries."""

import json
import os
import re
import shutil
import stat
import subprocess
import time

from gi.repository import Gio, GLib

from e2e import PYTHON, START_TIMEOUT, ShellTestCase, stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVICES = os.path.join(HERE, "fake_desktop_services.py")


def read_calls(log, service=None, call=None):
    """The calls that a test server recorded in its log, optionally of one service and method."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as lines:
        # A line that the server is still writing is read the next time.
        entries = [json.loads(line) for line in lines if line.endswith("\n") and line.strip()]
    return [e for e in entries
            if (service is None or e["service"] == service) and (call is None or e["call"] == call)]


def server_args(log, notifications=True, watcher=False, body_markup=False, capabilities_delay=0.0, replace=False,
                allow_replacement=False, answer_zero_to=(), never_answer=(), refuse_registrations=0):
    args = [PYTHON, FAKE_SERVICES, "--log", log]
    if notifications:
        args.append("--notifications")
    if watcher:
        args.append("--watcher")
    if body_markup:
        args.append("--body-markup")
    if capabilities_delay:
        args += ["--capabilities-delay", str(capabilities_delay)]
    if replace:
        args.append("--replace")
    if allow_replacement:
        args.append("--allow-replacement")
    for summary in answer_zero_to:
        args += ["--answer-zero-to", summary]
    for summary in never_answer:
        args += ["--never-answer", summary]
    if refuse_registrations:
        args += ["--refuse-registrations", str(refuse_registrations)]
    return args


class FakeDesktopServices:
    """The test notification server and/or StatusNotifierWatcher on the desktop's bus."""

    def __init__(self, desktop, notifications=True, watcher=True, **options):
        self.desktop = desktop
        self.log = os.path.join(desktop.home, "desktop-services-%d.jsonl" % time.monotonic_ns())
        open(self.log, "w").close()
        self.process = subprocess.Popen(server_args(self.log, notifications, watcher, **options), env=desktop.env,
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the test desktop services did not start")

    def calls(self, service=None, call=None):
        return read_calls(self.log, service, call)

    def notifications(self):
        return self.calls("notifications", "Notify")

    def wait_notifications(self, count, timeout=30.0):
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(), timeout=timeout,
                          what="%d notification(s)" % count)

    def registrations(self):
        """The tray items' registrations that the watcher accepted."""
        return [c for c in self.calls("watcher", "RegisterStatusNotifierItem") if not c.get("refused")]

    def wait_registration(self, timeout=30.0):
        return wait_until(lambda: (self.registrations() or [None])[-1], timeout=timeout,
                          what="a tray item registration")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=5)
        self.process.stdout.close()


def make_notification_server_startable(desktop, bus, exec_line):
    """Makes a notification server startable on the desktop's private bus, as an
    installed one is: a D-Bus service file in the desktop's XDG data folder, the
    only service folder that the bus reads."""
    services = os.path.join(desktop.env["XDG_DATA_HOME"], "dbus-1", "services")
    os.makedirs(services, exist_ok=True)
    with open(os.path.join(services, "org.freedesktop.Notifications.service"), "w") as out:
        out.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s\n" % exec_line)
    # The bus reads its service folders again; the server is now startable but not running.
    bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig")
    activatable = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", None, "(as)")[0]
    running = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                       None, "(as)")[0]
    if "org.freedesktop.Notifications" not in activatable or "org.freedesktop.Notifications" in running:
        raise RuntimeError("the private bus cannot start the notification server on demand")


class ActivatableNotificationServer:
    """A test notification server that does not run: the private bus knows how to
    start it, and starts it when a client first calls it. Its calls go to its own
    log."""

    def __init__(self, desktop, bus, **options):
        self.log = os.path.join(desktop.home, "activated-notifications.jsonl")
        make_notification_server_startable(desktop, bus, " ".join(server_args(self.log, **options)))

    def calls(self, service=None, call=None):
        return read_calls(self.log, service, call)

    def notifications(self):
        return self.calls("notifications", "Notify")


class Dunst:
    """Debian's dunst as the desktop's notification server: startable on the
    private bus as its package makes it on a user's (the bus starts it on the
    first call), drawing on the private display, with a configuration of the
    desktop's own: full markup in bodies, and the summary in bold above the body.
    What it got is read from its history over D-Bus."""

    PATH = "/org/freedesktop/Notifications"
    CONTROL = "org.dunstproject.cmd0"
    FORMAT = "<b>%s</b>\\n%b"  # as dunst's own configuration writes it

    def __init__(self, desktop, bus):
        self.bus = bus
        folder = os.path.join(desktop.env["XDG_CONFIG_HOME"], "dunst")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "dunstrc"), "w") as out:
            out.write('[global]\n    markup = full\n    format = "%s"\n' % self.FORMAT)
        make_notification_server_startable(desktop, bus, "/usr/bin/dunst")

    def call(self, interface, method, parameters=None, reply_type=None):
        return self.bus.call("org.freedesktop.Notifications", self.PATH, interface, method, parameters, reply_type)

    def capabilities(self):
        return self.call("org.freedesktop.Notifications", "GetCapabilities", None, "(as)")[0]

    def server_information(self):
        return self.call("org.freedesktop.Notifications", "GetServerInformation", None, "(ssss)")

    def history(self):
        """The notifications that dunst closed, newest first: closes those on the
        screen first, so that each one it got is there."""
        self.call(self.CONTROL, "NotificationCloseAll")
        return self.call(self.CONTROL, "NotificationListHistory", None, "(aa{sv})")[0]


def control_notification_server(bus, method, parameters):
    """Asks the running test notification server to act as the desktop would:
    "Close" (id, reason) or "InvokeAction" (id, action key)."""
    bus.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "com.dovrantel.quellmarch.TestNotificationServer", method, parameters)


class SessionBus:
    """A client connection to the desktop's private session bus."""

    def __init__(self, desktop):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.connection = Gio.DBusConnection.new_for_address_sync(desktop.env["DBUS_SESSION_BUS_ADDRESS"], flags,
                                                                  None, None)

    def call(self, name, path, interface, method, parameters=None, reply_type=None):
        reply = self.connection.call_sync(name, path, interface, method, parameters,
                                          GLib.VariantType(reply_type) if reply_type else None,
                                          Gio.DBusCallFlags.NONE, 10000, None)
        return reply.unpack() if reply is not None else None

    def properties(self, name, path, interface):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (interface,)), "(a{sv})")[0]

    def close(self):
        self.connection.close_sync(None)


WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"


def name_has_owner(bus, name):
    return bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", (name,)), "(b)")[0]


class DebianStatusNotifierWatcher:
    """Debian's status-notifier-watcher (package haskell-status-notifier-item-utils)
    on the desktop's bus, as a panel starts it. It is taken as started once it owns
    the watcher's name: its object may answer only a moment later."""

    PROGRAM = "status-notifier-watcher"

    def __init__(self, desktop, bus):
        self.bus = bus
        if shutil.which(self.PROGRAM, path=desktop.env["PATH"]) is None:
            raise RuntimeError("%s is not installed (scripts/install-deps.sh installs it)" % self.PROGRAM)
        self.stderr_path = os.path.join(desktop.home, "status-notifier-watcher-%d.err" % time.monotonic_ns())
        with open(self.stderr_path, "w") as err:
            self.process = desktop.spawn([self.PROGRAM], stdout=subprocess.DEVNULL, stderr=err)
        try:
            wait_until(lambda: self.process.poll() is not None or name_has_owner(bus, WATCHER_NAME),
                       timeout=START_TIMEOUT, what="the StatusNotifierWatcher's name")
            if self.process.poll() is not None:
                with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
                    raise RuntimeError("%s ended with code %d: %s"
                                       % (self.PROGRAM, self.process.returncode, err.read().strip()))
        except BaseException:
            self.stop()
            raise

    def items(self):
        """The items the watcher lists, or None while its object does not answer."""
        try:
            return self.bus.call(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")), "(v)")[0]
        except GLib.Error:
            return None

    def register_host(self, host):
        self.bus.call(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierHost",
                      GLib.Variant("(s)", (host,)))

    def stop(self):
        """Ends the watcher; returns once the bus has taken its name back."""
        stop_process(self.process)
        wait_until(lambda: not name_has_owner(self.bus, WATCHER_NAME), timeout=START_TIMEOUT,
                   what="the StatusNotifierWatcher's name to be free")


class CallMonitor:
    """dbus-monitor on the desktop's bus, watching the calls of one method and how
    each was answered."""

    FIELD = re.compile(r"(\w+)=(\S*?);?(?=\s|$)")

    def __init__(self, desktop, interface, member):
        self.member = member
        self.log = os.path.join(desktop.home, "monitor-%s-%d.txt" % (member, time.monotonic_ns()))
        rules = ["type='method_call',interface='%s',member='%s'" % (interface, member), "type='method_return'",
                 "type='error'"]
        with open(self.log, "w") as out:
            self.process = desktop.spawn(["dbus-monitor", "--session", *rules], stdout=out,
                                         stderr=subprocess.DEVNULL)
        try:
            # Having become a monitor, it reports that its own name is gone.
            wait_until(lambda: "member=NameLost" in self._text(), timeout=START_TIMEOUT, what="dbus-monitor")
        except BaseException:
            stop_process(self.process)
            raise

    def _text(self):
        with open(self.log, encoding="utf-8", errors="replace") as text:
            return text.read()

    def calls(self, sender=None):
        """The calls, in order, as dicts: time, sender and answer (None while
        unanswered, "return", or the error's name)."""
        calls = []
        by_serial = {}
        text = self._text()
        # The last line may be still being written.
        for line in text[:text.rfind("\n") + 1].splitlines():
            fields = dict(self.FIELD.findall(line))
            if line.startswith("method call ") and fields.get("member") == self.member:
                call = {"time": float(fields["time"]), "sender": fields["sender"], "answer": None}
                calls.append(call)
                by_serial[(fields["sender"], fields["serial"])] = call
            elif line.startswith("method return ") or line.startswith("error "):
                call = by_serial.get((fields.get("destination"), fields.get("reply_serial")))
                if call is not None:
                    call["answer"] = fields.get("error_name", "return")
        return [c for c in calls if sender is None or c["sender"] == sender]


def tray_item_address(registration):
    """The (bus name, object path) of a registered StatusNotifierItem."""
    item = registration["item"]
    if item.startswith("/"):
        return registration["sender"], item
    return item, "/StatusNotifierItem"


def menu_layout(bus, name, menu_path):
    """The dbusmenu's top-level items as (id, properties) pairs, in order."""
    _revision, (_root_id, _root_properties, children) = bus.call(
        name, menu_path, "com.canonical.dbusmenu", "GetLayout",
        GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [(child[0], child[1]) for child in children]


def click_menu_item(bus, name, menu_path, item_id):
    bus.call(name, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


class LinkHandler:
    """A default handler for https and mailto links in the desktop's private XDG
    folders: a script that appends the arguments it was started with to a file."""

    def __init__(self, desktop, schemes=("https", "mailto")):
        self.record = os.path.join(desktop.home, "opened.jsonl")
        self.environment_record = os.path.join(desktop.home, "opened-environments.jsonl")
        script = os.path.join(desktop.home, "record-link")
        with open(script, "w") as out:
            out.write("#!%s\nimport json, os, sys\nwith open(%r, 'a') as f:\n    f.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                      "with open(%r, 'a') as f:\n    f.write(json.dumps(dict(os.environ)) + '\\n')\n"
                      % (PYTHON, self.record, self.environment_record))
        os.chmod(script, stat.S_IRWXU)
        applications = os.path.join(desktop.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        mime_types = ";".join("x-scheme-handler/" + s for s in schemes) + ";"
        with open(os.path.join(applications, "record-link.desktop"), "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Record link\nExec=%s %%u\nMimeType=%s\nNoDisplay=true\n"
                      % (script, mime_types))
        with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n")
            for scheme in schemes:
                out.write("x-scheme-handler/%s=record-link.desktop\n" % scheme)

    def opened(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def environments(self):
        """The environment that each opening was started with, in order."""
        if not os.path.exists(self.environment_record):
            return []
        with open(self.environment_record, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def wait_opened(self, count, timeout=30.0):
        return wait_until(lambda: len(self.opened()) >= count and self.opened(), timeout=timeout,
                          what="%d opened link(s)" % count)


def window_hints(desktop, window_id):
    """(urgency hint set, _NET_WM_STATE_DEMANDS_ATTENTION set) of a window."""
    output = desktop.run(["xprop", "-id", str(window_id), "WM_HINTS", "_NET_WM_STATE"]).stdout
    return "urgency hint bit is set" in output, "_NET_WM_STATE_DEMANDS_ATTENTION" in output


def active_window(desktop):
    result = desktop.run(["xdotool", "getactivewindow"])
    return int(result.stdout.strip()) if result.returncode == 0 and result.stdout.strip() else None


def open_other_window(desktop, title="Other window"):
    """Another application's window, made the active one."""
    desktop.spawn(["xmessage", "-title", title, title], quiet=True)
    other = wait_until(lambda: desktop.windows_named(title), what="the other window")[0]
    desktop.run(["xdotool", "windowactivate", "--sync", str(other)])
    wait_until(lambda: active_window(desktop) == other, what="the other window to be active")
    return other


class ServicesTestCase(ShellTestCase):
    """A shell test with the test notification server and StatusNotifierWatcher
    on the private session bus."""

    notifications = True
    watcher = True
    server_options = {}  # for the test notification server: body_markup, capabilities_delay, …

    def setUp(self):
        super().setUp()
        self.services = None
        if self.notifications or self.watcher:
            self.services = FakeDesktopServices(self.desktop, self.notifications, self.watcher, **self.server_options)
            self.addCleanup(self.services.stop)

    def bus(self):
        bus = SessionBus(self.desktop)
        self.addCleanup(bus.close)
        return bus
