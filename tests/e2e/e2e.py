"""End-to-end harness: runs the real program in a private desktop session (Xvfb,
a window manager and a private D-Bus session bus) against the sample web
application, and reads what the page and the desktop saw."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_SERVER = os.path.join(ROOT, "sample", "server.py")
BINARY = os.environ.get("QUELLMARCH_BINARY", os.path.join(ROOT, "build", "src", "quellmarch-desktop"))
PYTHON = "/usr/bin/python3"


def wait_until(predicate, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Desktop:
    """A private X display with a window manager, a private session bus and a
    private home (XDG folders, runtime directory)."""

    def __init__(self, window_manager=True):
        self.window_manager = window_manager
        self.processes = []

    def __enter__(self):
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
        }
        with open(os.path.join(self.home, "config", "user-dirs.dirs"), "w") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="%s"\n' % self.env["XDG_DOWNLOAD_DIR"])
        self._start_display()
        self._start_bus()
        if self.window_manager:
            self.spawn(["openbox", "--sm-disable"], quiet=True)
            wait_until(lambda: self.run(["wmctrl", "-m"]).returncode == 0, what="the window manager")
        return self

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        # -noreset: without it the server resets whenever its last client leaves,
        # and a probe that leaves just before the window manager has connected
        # takes the window manager's connection down with it.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-noreset"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.processes.append(xvfb)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def spawn(self, args, quiet=False, **kwargs):
        process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL if quiet else None,
                                   stderr=subprocess.DEVNULL if quiet else None, **kwargs)
        self.processes.append(process)
        return process

    def run(self, args, **kwargs):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, **kwargs)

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
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.home, ignore_errors=True)
        return False


class SampleApp:
    """The sample web application on http://localhost:3000 (and :3001, another
    origin), with the page's reports in a file."""

    def __init__(self, desktop, ports=(3000, 3001)):
        self.desktop = desktop
        self.ports = ports

    def __enter__(self):
        self.report_file = os.path.join(self.desktop.home, "reports.jsonl")
        open(self.report_file, "w").close()
        args = [PYTHON, SAMPLE_SERVER, "--report-file", self.report_file]
        for port in self.ports:
            args += ["--port", str(port)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "serving" not in line:
            raise RuntimeError("the sample web application did not start: " + self.process.stderr.read())
        return self

    def reports(self, scenario=None, step=None):
        with open(self.report_file, encoding="utf-8") as lines:
            entries = [json.loads(line) for line in lines if line.strip()]
        return [e for e in entries
                if (scenario is None or e.get("scenario") == scenario) and (step is None or e.get("step") == step)]

    def wait_report(self, scenario, step, timeout=30.0):
        return wait_until(lambda: (self.reports(scenario, step) or [None])[-1], timeout=timeout,
                          what="report %s/%s" % (scenario, step))

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=5)
        return False


class Shell:
    """One run of the program."""

    def __init__(self, desktop, web_url=None, args=(), extra_env=None):
        env = dict(desktop.env)
        if web_url is not None:
            env["QUELLMARCH_WEB_URL"] = web_url
        env.update(extra_env or {})
        self.stderr_path = os.path.join(desktop.home, "shell-%d.err" % time.monotonic_ns())
        self.stderr_file = open(self.stderr_path, "w")
        self.process = subprocess.Popen([BINARY, *args], env=env, stdout=subprocess.DEVNULL, stderr=self.stderr_file)
        self.desktop = desktop

    def wait_window(self, name="Quellmarch", timeout=30.0):
        return wait_until(lambda: self.desktop.windows_named(name), timeout=timeout, what="window " + name)[0]

    def wait_exit(self, timeout=30.0):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def stderr(self):
        self.stderr_file.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def kill(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(timeout=10)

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

    def start_shell(self, web_url=None, args=(), extra_env=None):
        shell = Shell(self.desktop, web_url, args, extra_env)
        self.addCleanup(shell.close)
        return shell
