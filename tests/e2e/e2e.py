"""End-to-end harness: runs the real program in a private desktop session (Xvfb,
a window manager and a private D-Bus session bus) against the sample web
application, and reads what the page and the desktop saw.

Every wait is bounded. The bounds are generous because a CI machine may be
heavily loaded: in ten runs of the suite on an 8-core machine with a load
average of 10-20 (a parallel build running), the slowest of 1,140 waits took a
quarter of its bound (a notification, 7.6 s of 30 s); the slowest page report
took 6.2 s, the slowest window 4.4 s (bound 90 s). Set QUELLMARCH_E2E_WAIT_LOG
to a file name to have each wait's duration appended to it, to measure again.

Whatever a desktop starts, directly or not (a program launched by `gio open`,
the web engine's helper processes, services that the private bus starts on
demand), carries QUELLMARCH_E2E_SESSION in its environment; when the desktop
ends, what is still running of it is ended, and its temporary home removed, also
when its own set-up failed half-way."""

import html
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_SERVER = os.path.join(ROOT, "sample", "server.py")
PRIVATE_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "private_bus.conf")
BINARY = os.environ.get("QUELLMARCH_BINARY", os.path.join(ROOT, "build", "src", "quellmarch-desktop"))
PYTHON = "/usr/bin/python3"

# Bounds of the harness's own waits, in seconds.
START_TIMEOUT = 60.0  # a helper process (Xvfb, dbus-daemon, the sample server) says it is ready
WINDOW_TIMEOUT = 90.0  # the window manager, or the program's window, appears
REPORT_TIMEOUT = 90.0  # a page reports a step (the first load of a page is the slowest)
STOP_TIMEOUT = 10.0  # a process ends after SIGTERM, before it is killed
COMMAND_TIMEOUT = 60.0  # a short command (xdotool, wmctrl, xprop) ends

SESSION_MARKER = "QUELLMARCH_E2E_SESSION"


def wait_until(predicate, timeout=60.0, interval=0.1, what="condition"):
    started = time.monotonic()
    deadline = started + timeout
    while True:
        value = predicate()
        if value:
            _log_wait(what, time.monotonic() - started, timeout)
            return value
        if time.monotonic() > deadline:
            _log_wait(what, None, timeout)
            raise AssertionError("timed out waiting for %s (%g s)" % (what, timeout))
        time.sleep(interval)


def _log_wait(what, seconds, timeout):
    path = os.environ.get("QUELLMARCH_E2E_WAIT_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as log:
        log.write(json.dumps({"what": what, "seconds": seconds, "timeout": timeout}) + "\n")


def read_line(stream, timeout, what):
    """The first line that a starting process writes, or an error when it writes
    none within `timeout` seconds or ends first."""
    ready, _, _ = select.select([stream], [], [], timeout)
    if not ready:
        raise RuntimeError("%s did not start within %g s" % (what, timeout))
    line = stream.readline()
    if not line.strip():
        raise RuntimeError("%s did not start" % what)
    return line.strip()


def stop_process(process, timeout=STOP_TIMEOUT):
    """Ends a process that this harness started (SIGTERM, then SIGKILL) and
    collects it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()


def session_processes(marker):
    """pid -> (command line, environment) of every running process whose
    environment holds this session's marker."""
    needle = ("%s=%s" % (SESSION_MARKER, marker)).encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as environ:
                entries = environ.read().split(b"\0")
            if needle not in entries:
                continue
            with open("/proc/%s/stat" % entry) as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue  # ended, waiting to be collected by its parent
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                args = [a.decode("utf-8", "replace") for a in cmdline.read().split(b"\0") if a]
        except (OSError, IndexError):
            continue
        found[int(entry)] = (args, dict(e.decode("utf-8", "replace").partition("=")[::2] for e in entries if e))
    return found


def end_session_processes(marker, timeout=STOP_TIMEOUT):
    """Ends every process still running with this session's marker: SIGTERM,
    then SIGKILL for those still there after `timeout` seconds."""
    remaining = list(session_processes(marker))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in remaining:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + timeout
        while remaining and time.monotonic() < deadline:
            time.sleep(0.05)
            remaining = [pid for pid in session_processes(marker) if pid in remaining]
        if not remaining:
            return


def private_bus_configuration(listen_folder, service_folder):
    """The configuration of a session bus that listens in a folder of its own
    and can start only the services of one folder."""
    with open(PRIVATE_BUS_CONFIG, encoding="utf-8") as template:
        return (template.read().replace("@LISTEN_FOLDER@", html.escape(listen_folder))
                .replace("@SERVICE_FOLDER@", html.escape(service_folder)))


def process_table():
    """pid -> (parent pid, session id) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            table[int(entry)] = (int(fields[1]), int(fields[3]))
        except (OSError, IndexError, ValueError):
            continue
    return table


def process_tree(pid):
    """The process and all that it started: its descendants, and what left them
    but stayed in its session (it is started as a session of its own)."""
    table = process_table()
    found = {p for p, (_, session) in table.items() if session == pid}
    found.add(pid)
    children = {}
    for p, (parent, _) in table.items():
        children.setdefault(parent, []).append(p)
    todo = list(found)
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return sorted(p for p in found if p in table)


def web_process_environment(pids):
    """The environment of the engine's web process among the processes, the one
    that draws the page; None while there is none."""
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                if b"WebKitWebProcess" not in cmdline.read():
                    continue
            with open("/proc/%d/environ" % pid, "rb") as environ:
                entries = environ.read().split(b"\0")
        except OSError:
            continue
        return dict(e.decode("utf-8", "replace").partition("=")[::2] for e in entries if e)
    return None


class Desktop:
    """A private X display with a window manager, a private session bus and a
    private home (XDG folders, runtime directory)."""

    def __init__(self, window_manager=True):
        self.window_manager = window_manager
        self.processes = []
        self.home = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        self.home = tempfile.mkdtemp(prefix="quellmarch-e2e-")
        runtime_dir = os.path.join(self.home, "runtime")
        os.mkdir(runtime_dir, 0o700)
        for sub in ("data", "config", "cache", "Downloads"):
            os.mkdir(os.path.join(self.home, sub))
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime_dir,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_DOWNLOAD_DIR": os.path.join(self.home, "Downloads"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            SESSION_MARKER: self.home,
        }
        with open(os.path.join(self.home, "config", "user-dirs.dirs"), "w") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="%s"\n' % self.env["XDG_DOWNLOAD_DIR"])
        self._start_display()
        self._start_bus()
        if self.window_manager:
            self._start_window_manager()

    def _start_display(self):
        # -noreset: by default the X server resets itself whenever its last
        # client disconnects. Before the window manager is connected every
        # short-lived client (wmctrl, xdotool) is the last one, and a client
        # that connects during such a reset is dropped (the window manager then
        # ends with code 1) or never answered (it hangs).
        log_path = os.path.join(self.home, "xvfb.log")
        read_fd, write_fd = os.pipe()
        try:
            with open(log_path, "w") as log:
                xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                                         "-nolisten", "tcp", "-noreset"],
                                        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=log, env=self.env)
        finally:
            os.close(write_fd)
        self.processes.append(xvfb)
        with os.fdopen(read_fd) as pipe:
            try:
                number = read_line(pipe, START_TIMEOUT, "Xvfb")
            except RuntimeError as error:
                with open(log_path, encoding="utf-8", errors="replace") as log:
                    raise RuntimeError("%s: %s" % (error, log.read().strip())) from None
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        # A configuration of its own: the session configuration would also read
        # the system's service folders, and a notification server installed on
        # the machine (dunst, xfce4-notifyd, ...) would then be startable on every
        # test's bus. This one starts only the services of the private home.
        services = os.path.join(self.env["XDG_DATA_HOME"], "dbus-1", "services")
        os.makedirs(services)
        config = os.path.join(self.home, "bus.conf")
        with open(config, "w") as out:
            out.write(private_bus_configuration(self.env["XDG_RUNTIME_DIR"], services))
        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(bus.stdout, START_TIMEOUT, "dbus-daemon")
        bus.stdout.close()  # it writes nothing more

    def _start_window_manager(self):
        log_path = os.path.join(self.home, "openbox.log")
        with open(log_path, "w") as log:
            manager = self.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=log)

        def running():
            if manager.poll() is not None:
                with open(log_path, encoding="utf-8", errors="replace") as log:
                    raise RuntimeError("the window manager ended with code %d: %s" % (manager.returncode, log.read()))
            return self.run(["wmctrl", "-m"]).returncode == 0

        wait_until(running, timeout=WINDOW_TIMEOUT, what="the window manager")

    def spawn(self, args, quiet=False, **kwargs):
        if quiet:
            kwargs.setdefault("stdout", subprocess.DEVNULL)
            kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env), **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, timeout=COMMAND_TIMEOUT, **kwargs):
        """Runs a short command on the desktop; one that does not end within
        `timeout` seconds is killed and fails the test."""
        return subprocess.run(args, env=kwargs.pop("env", self.env), capture_output=True, text=True, timeout=timeout,
                              **kwargs)

    def windows_named(self, name):
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"])
        return [int(w) for w in result.stdout.split()]

    def window_geometry(self, window_id):
        info = self.run(["xwininfo", "-id", str(window_id)]).stdout
        width = int(info.split("Width:")[1].split()[0])
        height = int(info.split("Height:")[1].split()[0])
        return width, height

    def screenshot(self, path):
        self.run(["import", "-window", "root", path])

    def __exit__(self, *exc):
        # The processes started here, last first (the display last), then
        # whatever they started in turn.
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []
        if self.home is not None:
            end_session_processes(self.home)
            shutil.rmtree(self.home, ignore_errors=True)
        return False


class SampleApp:
    """The sample web application on http://localhost:3000 (and :3001, another
    origin), with the page's reports in a file."""

    def __init__(self, desktop, ports=(3000, 3001)):
        self.desktop = desktop
        self.ports = ports
        self.process = None

    def __enter__(self):
        self.report_file = os.path.join(self.desktop.home, "reports.jsonl")
        open(self.report_file, "w").close()
        args = [PYTHON, SAMPLE_SERVER, "--report-file", self.report_file]
        for port in self.ports:
            args += ["--port", str(port)]
        # Its errors go to a file: a pipe that nobody reads would stop it once full.
        self.stderr_path = os.path.join(self.desktop.home, "sample-server.err")
        with open(self.stderr_path, "w") as err:
            self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=err, text=True)
        try:
            line = read_line(self.process.stdout, START_TIMEOUT, "the sample web application")
        except RuntimeError as error:
            line = str(error)
        if "serving" not in line:
            self.__exit__(None, None, None)
            with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
                detail = err.read().strip() or line
            raise RuntimeError("the sample web application did not start: " + detail)
        return self

    def reports(self, scenario=None, step=None):
        with open(self.report_file, encoding="utf-8") as lines:
            entries = [json.loads(line) for line in lines if line.strip()]
        return [e for e in entries
                if (scenario is None or e.get("scenario") == scenario) and (step is None or e.get("step") == step)]

    def wait_report(self, scenario, step, timeout=REPORT_TIMEOUT):
        return wait_until(lambda: (self.reports(scenario, step) or [None])[-1], timeout=timeout,
                          what="report %s/%s" % (scenario, step))

    def __exit__(self, *exc):
        if self.process is not None:
            stop_process(self.process)
        return False


class Shell:
    """One run of the program."""

    def __init__(self, desktop, web_url=None, args=(), extra_env=None, wrapper=()):
        """`wrapper`: a command that runs the program in a changed setting; it ends
        by executing its arguments (the program and its arguments) in its place."""
        env = dict(desktop.env)
        if web_url is not None:
            env["QUELLMARCH_WEB_URL"] = web_url
        env.update(extra_env or {})
        self.stderr_path = os.path.join(desktop.home, "shell-%d.err" % time.monotonic_ns())
        self.stderr_file = open(self.stderr_path, "w")
        try:
            self.process = subprocess.Popen([*wrapper, BINARY, *args], env=env, stdout=subprocess.DEVNULL,
                                            stderr=self.stderr_file)
        except BaseException:
            self.stderr_file.close()
            raise
        self.desktop = desktop

    def wait_window(self, name="Quellmarch", timeout=WINDOW_TIMEOUT):
        return wait_until(lambda: self.desktop.windows_named(name), timeout=timeout, what="window " + name)[0]

    def wait_exit(self, timeout=WINDOW_TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %g s" % timeout)

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def kill(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self.kill()
        self.stderr_file.close()


class ShellTestCase(unittest.TestCase):
    """A test with a fresh desktop and sample application; shells started with
    start_shell end with the test."""

    window_manager = True

    def setUp(self):
        if not os.path.exists(BINARY):
            self.fail("the program is not built: " + BINARY)
        self.desktop = Desktop(self.window_manager).__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.app = SampleApp(self.desktop).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def start_shell(self, web_url=None, args=(), extra_env=None, wrapper=()):
        shell = Shell(self.desktop, web_url, args, extra_env, wrapper)
        self.addCleanup(shell.close)
        return shell
