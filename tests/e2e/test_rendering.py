"""The web view's rendering path on this machine: what the engine's web process
is started with, and that the page is drawn with it; and that the engine's
switches stay the engine's, also in a session bus that the program starts."""

import glob
import os
import signal
import unittest

from desktop_services import ActivatableNotificationServer, SessionBus
from e2e import (STOP_TIMEOUT, ShellTestCase, process_table, process_tree, session_processes, wait_until,
                 web_process_environment)

DMABUF = "WEBKIT_DISABLE_DMABUF_RENDERER"
COMPOSITING = "WEBKIT_DISABLE_COMPOSITING_MODE"
BUS_ADDRESS = "DBUS_SESSION_BUS_ADDRESS"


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


class SessionBusStartedByTheProgramTest(ShellTestCase):
    """Without DBUS_SESSION_BUS_ADDRESS, the program's first use of the session bus
    starts one (D-Bus's X11 autolaunch, here on the desktop's private display).
    That bus outlives the program, and so does what it starts on demand (the
    accessibility bus that the program asks for, a notification server): they
    get the user's environment, never the engine's switches."""

    def setUp(self):
        super().setUp()
        self.harness_buses = {p.pid for p in self.desktop.processes if p.args[0] == "dbus-daemon"}
        # Runs before the desktop ends (cleanups run last first).
        self.addCleanup(self.end_buses_started_by_the_program)

    def buses_started_by_the_program(self, processes):
        return [pid for pid, (args, _environment) in processes.items()
                if args and os.path.basename(args[0]) == "dbus-daemon" and "--session" in args
                and pid not in self.harness_buses]

    def end_buses_started_by_the_program(self):
        """Ends them first, alone: a bus that is told to end removes its socket in
        /tmp, which the kill that its launcher sends when the display goes does not
        always leave it time for. What they started ends with the desktop."""
        buses = self.buses_started_by_the_program(session_processes(self.desktop.home))
        for pid in buses:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass  # it has ended meanwhile
        wait_until(lambda: not self.buses_started_by_the_program(session_processes(self.desktop.home)),
                   timeout=STOP_TIMEOUT, what="the buses that the program started to end")

    def test_neither_the_bus_nor_what_it_starts_carries_the_engines_switch(self):
        harness_bus = SessionBus(self.desktop)
        self.addCleanup(harness_bus.close)
        # A notification server that only a bus started with the desktop's own data
        # folder knows how to start.
        server = ActivatableNotificationServer(self.desktop, harness_bus)
        for name in (BUS_ADDRESS, COMPOSITING, DMABUF):
            self.desktop.env.pop(name, None)
        # Mesa told to draw in software: the program switches the DMABUF renderer
        # off on any machine.
        shell = self.start_shell("http://localhost:3000/?scenario=notify-sounds",
                                 extra_env={"LIBGL_ALWAYS_SOFTWARE": "1"})
        self.app.wait_report("notify-sounds", "sent")
        wait_until(server.notifications, what="a notification at the server that the program's bus started")

        # The engine has its switch...
        engine = wait_until(lambda: web_process_environment(process_tree(shell.process.pid)), timeout=30,
                            what="the web process")
        self.assertEqual(engine.get(DMABUF), "1")
        # ... and the bus that the program started, and all that this bus started
        # (it runs as a session of its own, which they stay in), do not.
        # (A process that is ending may no longer show its command line.)
        processes = {pid: process for pid, process in session_processes(self.desktop.home).items() if process[0]}
        buses = self.buses_started_by_the_program(processes)
        self.assertEqual(len(buses), 1, "session buses that the program started: %r" % buses)
        table = process_table()
        started = {pid: processes[pid] for pid in processes if pid in table and table[pid][1] == buses[0]}
        # The launcher that the program ran to start the bus, too.
        started.update({pid: processes[pid] for pid in processes
                        if os.path.basename(processes[pid][0][0]) == "dbus-launch"})
        names = sorted(os.path.basename(args[0]) for args, _environment in started.values())
        self.assertIn("dbus-launch", names)
        self.assertIn("at-spi-bus-launcher", names)
        servers = [environment for args, environment in started.values() if server.log in args]
        self.assertEqual(len(servers), 1, names)
        for args, environment in started.values():
            with self.subTest(process=" ".join(args)[:80]):
                self.assertNotIn(DMABUF, environment)
                self.assertEqual(environment.get("LIBGL_ALWAYS_SOFTWARE"), "1")  # the user's own setting stays


if __name__ == "__main__":
    unittest.main()
