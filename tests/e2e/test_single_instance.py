"""One running instance: later launches hand their deep links to it and end with
code 0 without a window; the deep-link service keeps a start-up link."""

import errno
import json
import os
import shutil
import subprocess
import signal
import socket
import stat
import struct
import time
import unittest

from desktop_services import ServicesTestCase, active_window, open_other_window
from e2e import ROOT, wait_until

IDENTIFIER = "com.dovrantel.quellmarch"
# Without XDG_RUNTIME_DIR the endpoint's own folder in the cache folder; the folder
# named IDENTIFIER there is the web engine's cache.
FALLBACK_FOLDER = IDENTIFIER + "-instance"

# Preloaded into a running instance, stops it right after it has delivered this
# deep link to the page (tests/e2e/stop_after_delivery.cpp).
STOP_AFTER_DELIVERY = os.environ.get(
    "QUELLMARCH_STOP_AFTER_DELIVERY", os.path.join(ROOT, "build", "tests", "e2e", "libe2e_stop_after_delivery.so"))
STOP_LINK = "quellmarch://stop-after-delivery"

# The largest hand-over that the running instance reads.
MAX_HANDOVER_BYTES = 4 << 20

# Where logind makes each user's runtime folder.
LOGIN_RUNTIME_DIRS = "/run/user"


def memory_kib(pid, field):
    """A memory figure of the process from /proc (VmRSS, VmHWM), in KiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for process %d" % (field, pid))


def process_state(pid):
    """The state letter of the process (R, S, T for stopped, ...)."""
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def holds_flock(pid, path):
    """Whether the process holds a flock lock on the file at the path (read from
    /proc/locks: testing the lock by taking it would take it from the process)."""
    try:
        info = os.stat(path)
    except FileNotFoundError:
        return False
    file_id = "%02x:%02x:%d" % (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            # "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiting one has "->" after the number
            if fields[1:2] == ["FLOCK"] and fields[4:6] == [str(pid), file_id]:
                return True
    return False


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

    def test_a_later_launch_whose_links_were_delivered_succeeds_when_the_instance_stops_before_answering(self):
        first = self.start_shell("http://localhost:3000/?scenario=deep-links",
                                 extra_env={"LD_PRELOAD": STOP_AFTER_DELIVERY})
        window = first.wait_window()
        self.app.wait_report("deep-links", "current")
        # Continued before the clean-up ends it.
        self.addCleanup(lambda: first.process.poll() is None and first.process.send_signal(signal.SIGCONT))

        later = self.later([STOP_LINK])
        code = later.wait_exit(timeout=60)
        # The running instance stopped itself right after delivering the link, and
        # has not been continued: the later launch ended while it was stopped.
        self.assertEqual(process_state(first.process.pid), "T")
        self.assertEqual(code, 0, later.stderr())
        self.assertEqual(later.stderr(), "")

        # Continued, the page has the link, once, and later launches go on.
        first.process.send_signal(signal.SIGCONT)
        wait_until(lambda: self.received_links(), what="the delivered deep link")
        self.assertEqual(self.later(["quellmarch://after"]).wait_exit(), 0)
        wait_until(lambda: len(self.received_links()) >= 2, what="the next deep link")
        time.sleep(0.5)
        self.assertEqual(self.received_links(), [STOP_LINK, "quellmarch://after"])
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertIsNone(first.process.poll())

    def test_a_folder_at_the_endpoint_stops_the_start_and_says_so(self):
        endpoint = os.path.join(self.desktop.env["XDG_RUNTIME_DIR"], IDENTIFIER + ".sock")
        os.mkdir(endpoint)
        blocked = self.start_shell("http://localhost:3000/?scenario=hello")
        self.assertEqual(blocked.wait_exit(), 101)
        self.assertIn("the single-instance endpoint %s is a folder, not a socket" % endpoint, blocked.stderr())
        self.assertNotIn("Address already in use", blocked.stderr())
        self.assertTrue(os.path.isdir(endpoint), "the folder was removed")
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [])

        # Once it is gone the program starts and listens there.
        os.rmdir(endpoint)
        running = self.start_shell("http://localhost:3000/?scenario=hello")
        running.wait_window()
        self.assertTrue(stat.S_ISSOCK(os.stat(endpoint).st_mode))
        self.assertEqual(self.later(["quellmarch://x"]).wait_exit(), 0)
        self.assertIsNone(running.process.poll())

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
    """Without XDG_RUNTIME_DIR the endpoint lives in the runtime folder that logind
    makes for the user, else in the user's cache folder.

    The launches of these tests never see the real folders that logind makes
    (where the user's own instance may listen): they run in a mount namespace of
    their own, which shows a folder of the test's at /run/user, empty as where
    logind does not run unless a test makes the user's folder in it."""

    notifications = False

    def setUp(self):
        super().setUp()
        self.login_dirs = os.path.join(self.desktop.home, "run-user")
        os.mkdir(self.login_dirs, 0o755)
        unshare = shutil.which("unshare")
        bind = 'mount --bind "$0" %s && exec "$@"' % LOGIN_RUNTIME_DIRS
        if not os.path.isdir(LOGIN_RUNTIME_DIRS):
            self.wrapper = None  # no folder of logind's here to hide, nor to stand in for
        elif os.getuid() == 0:
            self.wrapper = [unshare, "--mount", "--propagation", "private", "--", "/bin/sh", "-c", bind,
                            self.login_dirs]
        elif subprocess.run([unshare, "--user", "--map-root-user", "true"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0:
            # A user who is not root mounts in a user namespace of their own, where
            # they are root, and runs the program in one nested in it, where they are
            # themselves again: the same user as the tests and the other launches.
            self.wrapper = [unshare, "--user", "--map-root-user", "--mount", "--propagation", "private", "--",
                            "/bin/sh", "-c", bind, self.login_dirs,
                            unshare, "--user", "--map-user=%d" % os.getuid(), "--map-group=%d" % os.getgid(), "--"]
        else:
            self.skipTest("the user's runtime folder in %s can be hidden from the program only by root, or in a "
                          "user namespace, which this machine does not allow" % LOGIN_RUNTIME_DIRS)

    def make_login_runtime_dir(self):
        """The user's runtime folder as logind makes it, as the program sees it."""
        if self.wrapper is None:
            self.skipTest("no %s to stand in for" % LOGIN_RUNTIME_DIRS)
        os.mkdir(os.path.join(self.login_dirs, str(os.getuid())), 0o700)
        return os.path.join(LOGIN_RUNTIME_DIRS, str(os.getuid()))

    def start_without_runtime_dir(self, web_url, args=(), extra_env=None):
        runtime_dir = self.desktop.env.pop("XDG_RUNTIME_DIR")
        try:
            return self.start_shell(web_url, args=args, extra_env=extra_env, wrapper=self.wrapper or ())
        finally:
            self.desktop.env["XDG_RUNTIME_DIR"] = runtime_dir

    def start(self, with_runtime_dir, web_url, args=(), extra_env=None):
        if with_runtime_dir:
            return self.start_shell(web_url, args=args, extra_env=extra_env, wrapper=self.wrapper or ())
        return self.start_without_runtime_dir(web_url, args=args, extra_env=extra_env)

    def received_links(self):
        return [json.loads(r["data"]["detail"])["url"] for r in self.app.reports("deep-links", "message")]

    def with_usual_umask(self):
        """Folders that the program makes with the umask (the web engine's cache)
        are readable by others, as with most users' umask."""
        previous = os.umask(0o022)
        self.addCleanup(os.umask, previous)

    def run_and_quit(self, with_runtime_dir):
        """A whole run of the program, until it has loaded its page; then it quits."""
        before = len(self.app.reports("deep-links", "current"))
        shell = self.start(with_runtime_dir, "http://localhost:3000/?scenario=deep-links")
        shell.wait_window()
        wait_until(lambda: len(self.app.reports("deep-links", "current")) > before, what="the page")
        engine_cache = os.path.join(self.desktop.env["XDG_CACHE_HOME"], IDENTIFIER)
        wait_until(lambda: os.path.isdir(engine_cache), what="the web engine's cache folder")
        shell.close()
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the window to go")

    def start_running(self, with_runtime_dir, extra_env=None):
        """A start that runs, with its window and its page."""
        before = len(self.app.reports("deep-links", "current"))
        running = self.start(with_runtime_dir, "http://localhost:3000/?scenario=deep-links", extra_env=extra_env)
        wait_until(lambda: running.process.poll() is not None or self.desktop.windows_named("Quellmarch"),
                   timeout=90, what="the window")
        self.assertIsNone(running.process.poll(), running.stderr())
        window = running.wait_window()
        wait_until(lambda: len(self.app.reports("deep-links", "current")) > before, what="the page")
        return running, window

    def assert_hands_over(self, running, window, with_runtime_dir, link, extra_env=None):
        """A later launch started so hands its link to the running instance."""
        later = self.start(with_runtime_dir, "http://localhost:3000/", args=[link], extra_env=extra_env)
        self.assertEqual(later.wait_exit(), 0, later.stderr())
        wait_until(lambda: link in self.received_links(), what="the deep link")
        self.assertEqual(self.desktop.windows_named("Quellmarch"), [window])
        self.assertIsNone(running.process.poll(), running.stderr())

    def assert_runs_and_takes_later_launches(self, with_runtime_dir, link, extra_env=None):
        """A start runs, and a later launch started the same way hands its link to it."""
        running, window = self.start_running(with_runtime_dir, extra_env)
        self.assert_hands_over(running, window, with_runtime_dir, link, extra_env)
        return running

    def end(self, running):
        running.close()
        wait_until(lambda: not self.desktop.windows_named("Quellmarch"), what="the window to go")

    def test_a_run_with_the_runtime_dir_does_not_stop_a_start_without_it(self):
        self.with_usual_umask()
        self.run_and_quit(with_runtime_dir=True)
        # The engine made its cache folder readable by others, as an earlier version
        # of the program found it.
        engine_cache = os.path.join(self.desktop.env["XDG_CACHE_HOME"], IDENTIFIER)
        self.assertEqual(stat.S_IMODE(os.stat(engine_cache).st_mode), 0o755)

        self.assert_runs_and_takes_later_launches(False, "quellmarch://without")
        folder = os.path.join(self.desktop.env["XDG_CACHE_HOME"], FALLBACK_FOLDER)
        self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)
        self.assertTrue(stat.S_ISSOCK(os.stat(os.path.join(folder, IDENTIFIER + ".sock")).st_mode))

    def test_a_run_without_the_runtime_dir_does_not_stop_a_start_with_it(self):
        self.with_usual_umask()
        self.run_and_quit(with_runtime_dir=False)
        self.assert_runs_and_takes_later_launches(True, "quellmarch://with")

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
        folder = os.path.join(self.desktop.env["XDG_CACHE_HOME"], FALLBACK_FOLDER)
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


    def long_folder(self, name):
        """A private folder in the test's home whose path is 120 characters long."""
        path = os.path.join(self.desktop.home, name + "-")
        path += "l" * (120 - len(path))
        os.mkdir(path, 0o700)
        return path

    def test_an_endpoint_in_a_long_folder_takes_later_launches(self):
        # A socket's address holds 108 bytes: the endpoint's paths here are longer.
        cases = [
            ("XDG_CACHE_HOME", False, [FALLBACK_FOLDER, IDENTIFIER + ".sock"]),
            ("XDG_RUNTIME_DIR", True, [IDENTIFIER + ".sock"]),
        ]
        for variable, with_runtime_dir, endpoint in cases:
            with self.subTest(variable=variable):
                folder = self.long_folder(variable.lower())
                self.assertGreater(len(os.path.join(folder, *endpoint)), 108)
                running = self.assert_runs_and_takes_later_launches(
                    with_runtime_dir, "quellmarch://long-" + variable.lower(), extra_env={variable: folder})
                self.assertTrue(stat.S_ISSOCK(os.stat(os.path.join(folder, *endpoint)).st_mode))
                self.end(running)

    def test_relative_cache_and_data_homes_are_ignored(self):
        # Relative to the program's working folder, which is this test's, so that
        # whatever would be made there stays in the test's home.
        relative = {variable: os.path.relpath(os.path.join(self.desktop.home, "relative-" + variable),
                                              os.getcwd())
                    for variable in ("XDG_CACHE_HOME", "XDG_DATA_HOME")}
        for path in relative.values():
            self.assertFalse(os.path.isabs(path))
        running = self.assert_runs_and_takes_later_launches(False, "quellmarch://relative", extra_env=relative)
        # The endpoint went to the default cache folder, and the web engine's cache
        # folder beside it; the program made none of its folders where the relative
        # paths point (libraries that read the variables themselves, such as dconf
        # and Mesa, may).
        folder = os.path.join(self.desktop.home, ".cache", FALLBACK_FOLDER)
        self.assertTrue(stat.S_ISSOCK(os.stat(os.path.join(folder, IDENTIFIER + ".sock")).st_mode))
        self.end(running)
        self.assertTrue(os.path.isdir(os.path.join(self.desktop.home, ".cache", IDENTIFIER)))
        for variable in relative:
            for name in (IDENTIFIER, FALLBACK_FOLDER):
                self.assertFalse(os.path.exists(os.path.join(self.desktop.home, "relative-" + variable, name)),
                                 (variable, name))

    def test_folders_that_it_makes_under_a_strict_umask_stay_usable(self):
        made = os.path.join(self.desktop.home, "made")
        cache = os.path.join(made, "cache")
        previous = os.umask(0o277)
        try:
            running, _window = self.start_running(False, extra_env={"XDG_CACHE_HOME": cache})
        finally:
            os.umask(previous)
        for folder in (made, cache, os.path.join(cache, FALLBACK_FOLDER)):
            self.assertEqual(oct(stat.S_IMODE(os.lstat(folder).st_mode)), oct(0o700), folder)
        self.end(running)
        # Started again with the usual umask, it runs and takes later launches.
        self.with_usual_umask()
        self.assert_runs_and_takes_later_launches(False, "quellmarch://after-a-strict-umask",
                                                  extra_env={"XDG_CACHE_HOME": cache})

    def test_a_launch_without_the_runtime_dir_meets_an_instance_in_the_login_runtime_dir(self):
        login = self.make_login_runtime_dir()
        in_session = {"XDG_RUNTIME_DIR": login}
        for first_in_session in (True, False):
            with self.subTest(first_in_session=first_in_session):
                running, window = self.start_running(first_in_session, in_session if first_in_session else None)
                link = "quellmarch://met-%s" % first_in_session
                self.assert_hands_over(running, window, not first_in_session, link,
                                       None if first_in_session else in_session)
                endpoint = os.path.join(self.login_dirs, str(os.getuid()), IDENTIFIER + ".sock")
                self.assertTrue(stat.S_ISSOCK(os.stat(endpoint).st_mode))
                self.assertFalse(os.path.exists(os.path.join(self.desktop.env["XDG_CACHE_HOME"], FALLBACK_FOLDER)))
                self.end(running)

    def test_the_running_instance_makes_its_endpoint_again_after_a_cleaner_removed_it(self):
        folder = os.path.join(self.desktop.env["XDG_CACHE_HOME"], FALLBACK_FOLDER)
        lock = os.path.join(folder, IDENTIFIER + ".lock")
        endpoint = os.path.join(folder, IDENTIFIER + ".sock")
        running, window = self.start_running(False)
        pid = running.process.pid

        def whole():
            return os.path.exists(endpoint) and stat.S_ISSOCK(os.stat(endpoint).st_mode) and holds_flock(pid, lock)

        wait_until(whole, what="the endpoint")
        # Removing a file takes effect at once; a later launch may come before the
        # instance has made it again. After the folder has gone, one that comes
        # before it has been made again is an instance of its own (the unit tests
        # look at that race): the launch here waits until it is whole.
        cases = [
            ("socket", lambda: os.unlink(endpoint), True),
            ("lock", lambda: os.unlink(lock), True),
            ("folder", lambda: shutil.rmtree(folder), False),
        ]
        for removed, remove, launch_at_once in cases:
            with self.subTest(removed=removed):
                remove()
                if not launch_at_once:
                    wait_until(whole, what="the endpoint made again")
                self.assert_hands_over(running, window, False, "quellmarch://removed-" + removed)
                wait_until(whole, what="the endpoint made again")
                self.assertEqual(stat.S_IMODE(os.lstat(folder).st_mode), 0o700)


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
