"""One running instance: later launches hand their deep links to it and end with
code 0 without a window; the deep-link service keeps a start-up link."""

import errno
import json
import os
import shutil
import signal
import socket
import stat
import struct
import time
import unittest

from desktop_services import ServicesTestCase, active_window, open_other_window
from e2e import wait_until

IDENTIFIER = "com.dovrantel.quellmarch"

# The largest hand-over that the running instance reads.
MAX_HANDOVER_BYTES = 4 << 20


def memory_kib(pid, field):
    """A memory figure of the process from /proc (VmRSS, VmHWM), in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def ended_by_peer(connection):
    """Whether the other end has ended the connection (it sent nothing)."""
    try:
        return connection.recv(1, socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except ConnectionResetError:
        return True


class SingleInstanceTest(ServicesTestCase):
    notifications = False

    def start_first(self, args=()):
        shell = self.start_shell("http://localhost:3000/?scenario=deep-links", args=args)
        window = shell.wait_window()
        current = self.app.wait_report("deep-links", "current")
        return shell, window, current["data"]

    def later(self, args=()):
        return self.start_shell("http://localhost:3000/", args=args)

    def received_links(self):
        return [json.loads(r["data"]["detail"])["url"] for r in self.app.reports("deep-links", "message")]

    def test_later_launch_shows_the_window_and_hands_over_its_links_in_order(self):
        first, window, _current = self.start_first()
        open_other_window(self.desktop)
        self.desktop.run(["xdotool", "windowunmap", "--sync", str(window)])
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the window to be hidden")

        second = self.later(["quellmarch://a", "quellmarch://b"])
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(first.wait_window(), window)
        wait_until(lambda: active_window(self.desktop) == window, what="the window in the foreground")
        wait_until(lambda: len(self.received_links()) >= 2, what="two deep links")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), ["quellmarch://a", "quellmarch://b"])
        # The later process built nothing: one window, one tray item.
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertEqual(len(self.services.calls("watcher", "RegisterStatusNotifierItem")), 1)
        self.assertIsNone(first.process.poll())

    def test_ten_simultaneous_later_launches_all_hand_over(self):
        first, window, _current = self.start_first()
        links = ["quellmarch://launch/%d" % n for n in range(10)]
        launches = [self.later([link]) for link in links]
        self.assertEqual([launch.wait_exit() for launch in launches], [0] * 10)
        wait_until(lambda: len(self.received_links()) >= 10, what="ten deep links")
        self.assertEqual(sorted(self.received_links()), sorted(links))
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertIsNone(first.process.poll())

    def test_simultaneous_first_launches_leave_one_running_instance(self):
        launches = [self.start_shell("http://localhost:3000/?scenario=hello") for _ in range(10)]
        wait_until(lambda: sum(l.process.poll() is not None for l in launches) == 9, what="nine launches to end")
        self.assertEqual(sorted(l.process.poll() for l in launches if l.process.poll() is not None), [0] * 9)
        running = [l for l in launches if l.process.poll() is None]
        self.assertEqual(len(running), 1)
        running[0].wait_window()
        time.sleep(0.5)
        self.assertEqual(len(self.desktop.windows_named("Quellmarch")), 1)

    def test_after_the_running_instance_is_killed_the_next_launch_runs(self):
        first, _window, _current = self.start_first()
        first.kill(signal.SIGKILL)
        runtime_dir = self.desktop.env["XDG_RUNTIME_DIR"]
        # The killed instance leaves its endpoint behind.
        self.assertTrue(os.path.exists(os.path.join(runtime_dir, IDENTIFIER + ".sock")))
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the killed window to go")

        successor = self.start_shell("http://localhost:3000/?scenario=hello")
        successor.wait_window()
        self.app.wait_report("hello", "loaded")
        self.assertIsNone(successor.process.poll())
        self.assertEqual(self.later(["quellmarch://after"]).wait_exit(), 0)
        self.assertIsNone(successor.process.poll())

    def test_endpoint_is_private_to_the_user(self):
        self.start_first()
        endpoint = os.stat(os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], IDENTIFIER + ".sock"))
        self.assertTrue(stat.S_ISSOCK(endpoint.st_mode))
        self.assertEqual(stat.S_IMODE(endpoint.st_mode), 0o600)
        self.assertEqual(endpoint.st_uid, os.getuid())

    def test_an_argument_that_is_not_unicode_stops_the_later_process(self):
        first, _window, _current = self.start_first()
        later = self.later([b"quellmarch://\xff"])
        self.assertEqual(later.wait_exit(), 101)
        self.assertIn("a command-line argument is not valid Unicode text", later.stderr())
        # Nothing was handed over: the next later launch's link is the first to arrive.
        self.assertEqual(self.later(["quellmarch://next"]).wait_exit(), 0)
        wait_until(lambda: self.received_links(), what="a deep link")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), ["quellmarch://next"])
        self.assertIsNone(first.process.poll())

    def test_a_later_launch_gives_up_on_a_running_instance_that_does_not_answer(self):
        first, window, _current = self.start_first()
        first.process.send_signal(signal.SIGSTOP)
        # Continued before the clean-up ends it.
        self.addCleanup(lambda: first.process.poll() is None and first.process.send_signal(signal.SIGCONT))

        started = time.monotonic()
        later = self.later(["quellmarch://while-stopped"])
        code = later.wait_exit(timeout=60)
        waited = time.monotonic() - started
        self.assertNotEqual(code, 0)
        self.assertIn("did not take the hand-over within 5 seconds: it is stopped", later.stderr())
        self.assertIn("process %d" % first.process.pid, later.stderr())
        self.assertLess(waited, 30, "the later launch ended only after %.1f s" % waited)
        # It opened no window of its own.
        self.assertEqual(self.desktop.run(["xdotool", "search", "--pid", str(later.process.pid)]).stdout, "")
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])

        # Continued, the running instance does not carry out the launch that gave up,
        # and takes the next one.
        first.process.send_signal(signal.SIGCONT)
        self.assertEqual(self.later(["quellmarch://after"]).wait_exit(), 0)
        wait_until(lambda: self.received_links(), what="a deep link")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), ["quellmarch://after"])
        self.assertIsNone(first.process.poll())

    def test_header_only_connections_do_not_swell_the_running_instance(self):
        first, _window, _current = self.start_first()
        pid = first.process.pid
        before = memory_kib(pid, "VmRSS")
        with open("/proc/%d/clear_refs" % pid, "w") as clear:
            clear.write("5")  # the peak starts again from here
        endpoint = os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], IDENTIFIER + ".sock")
        connections = []
        try:
            # Each announces the largest hand-over and sends nothing more.
            for _ in range(300):
                connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                connections.append(connection)
                connection.connect(endpoint)
                try:
                    connection.sendall(struct.pack(">I", MAX_HANDOVER_BYTES))
                except (BrokenPipeError, ConnectionResetError):
                    pass  # already ended unread
            # The instance ends each, unread or after its read time is up.
            wait_until(lambda: all(ended_by_peer(c) for c in connections), timeout=90,
                       what="the instance to end the connections")
        finally:
            for connection in connections:
                connection.close()
        grown = (memory_kib(pid, "VmHWM") - before) // 1024
        self.assertLess(grown, 64, "the running instance grew by %d MiB at its peak" % grown)
        # It still takes later launches.
        self.assertEqual(self.later(["quellmarch://after"]).wait_exit(), 0)
        wait_until(lambda: self.received_links() == ["quellmarch://after"], what="the deep link")


class FallbackEndpointTest(ServicesTestCase):
    """Without XDG_RUNTIME_DIR the endpoint lives in the user's cache folder."""

    notifications = False

    def start_without_runtime_dir(self, web_url, args=()):
        runtime_dir = self.desktop.env.pop("XDG_RUNTIME_DIR")
        try:
            return self.start_shell(web_url, args=args)
        finally:
            self.desktop.env["XDG_RUNTIME_DIR"] = runtime_dir

    def squat_the_old_place(self):
        """The predictable folder under /tmp, made first by another user (here:
        owned by nobody when we may give it away, else open to everyone)."""
        squatted = "/tmp/%s-%d" % (IDENTIFIER, os.getuid())
        if os.path.lexists(squatted):
            return  # already there: it is not ours to touch
        os.mkdir(squatted, 0o777)
        self.addCleanup(shutil.rmtree, squatted, True)
        os.chmod(squatted, 0o777)
        if os.getuid() == 0:
            os.chown(squatted, 65534, 65534)

    def test_a_squatted_folder_under_tmp_does_not_stop_the_program(self):
        self.squat_the_old_place()
        first = self.start_without_runtime_dir("http://localhost:3000/?scenario=deep-links")
        window = first.wait_window()
        self.app.wait_report("deep-links", "current")
        folder = os.path.join(self.desktop.env["XDG_CACHE_HOME"], IDENTIFIER)
        info = os.lstat(folder)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(info.st_uid, os.getuid())
        self.assertTrue(stat.S_ISSOCK(os.stat(os.path.join(folder, IDENTIFIER + ".sock")).st_mode))

        later = self.start_without_runtime_dir("http://localhost:3000/", args=["quellmarch://fallback"])
        self.assertEqual(later.wait_exit(), 0)
        wait_until(lambda: self.app.reports("deep-links", "message"), what="the deep link")
        links = [json.loads(r["data"]["detail"])["url"] for r in self.app.reports("deep-links", "message")]
        self.assertEqual(links, ["quellmarch://fallback"])
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertIsNone(first.process.poll())


class StartUpLinkTest(ServicesTestCase):
    notifications = False

    def test_the_deep_link_service_keeps_a_single_start_up_link(self):
        cases = [
            (["quellmarch://x"], ["quellmarch://x"]),
            (["QUELLMARCH://x"], ["quellmarch://x"]),
            (["quellmarch://x", "quellmarch://y"], None),
            ([], None),
            (["https://example.org/"], None),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                before = len(self.app.reports("deep-links", "current"))
                shell = self.start_shell("http://localhost:3000/?scenario=deep-links", args=args)
                try:
                    wait_until(lambda: len(self.app.reports("deep-links", "current")) > before,
                               what="the current link")
                    current = self.app.reports("deep-links", "current")[-1]["data"]
                    self.assertEqual(current, {"value": expected})
                    # The start-up link's own message went out before the page listened.
                    self.assertEqual(self.app.reports("deep-links", "message"), [])
                finally:
                    # The next case needs a first launch of its own.
                    shell.close()


if __name__ == "__main__":
    unittest.main()
