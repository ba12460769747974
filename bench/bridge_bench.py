#!/usr/bin/python3
"""The Linux runtime against the bare engine, measured in one run on a private
display (Xvfb, a window manager, a private D-Bus session):

- start-up to the first load of the sample page (the page's first report reaches
  the sample server) and peak resident memory, for the program and for a bare
  WebKitGTK window program that loads the same page;
- page -> native -> page round trips (an emit that native code answers with an
  emit), median latency and messages per second, through the platform layer and
  through a bare WebKit script-message handler.

Prints the figures and their ratios to the bare engine.

    /usr/bin/python3 bench/bridge_bench.py [--build build] [--runs 7] [--messages 10000]
"""

import argparse
import http.server
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e import Desktop, SampleApp, wait_until  # noqa: E402

WEB = os.path.join(ROOT, "bench", "web")


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def stop(process):
    for child in descendants(process.pid):
        try:
            os.kill(child, signal.SIGTERM)
        except OSError:
            pass
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_up_once(desktop, app, command, env, run_id):
    """Seconds from the start to the page's first report, and the peak resident
    memory (KiB) of the process alone and with its web and network processes."""
    url_marker = "run=%s" % run_id
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: any(url_marker in (r["data"].get("href") or "") for r in app.reports("hello", "loaded")),
                   timeout=60, interval=0.002, what="the sample page's report")
        elapsed = time.monotonic() - started
        time.sleep(1.5)  # let the load settle before reading the peaks
        own = status_kib(process.pid, "VmHWM")
        helpers = sum(status_kib(child, "VmHWM") for child in descendants(process.pid))
        return elapsed, own, own + helpers
    finally:
        stop(process)
        time.sleep(1.5)  # the engine's helper processes end before the next run


def start_up(build, runs):
    shell = os.path.join(build, "src", "quellmarch-desktop")
    bare = os.path.join(build, "bench", "bare_webkit")
    results = {"shell": [], "bare": []}
    with Desktop() as desktop, SampleApp(desktop) as app:
        def command(kind, run_id):
            url = "http://localhost:3000/?scenario=hello&run=%s" % run_id
            if kind == "shell":
                return [shell], dict(desktop.env, QUELLMARCH_WEB_URL=url)
            return [bare, url], dict(desktop.env)

        # One run of each first, not counted: caches of the system and the engine warm up.
        for kind in ("shell", "bare"):
            args, env = command(kind, "warm-" + kind)
            start_up_once(desktop, app, args, env, "warm-" + kind)
        for run in range(runs):
            for kind in (("shell", "bare") if run % 2 == 0 else ("bare", "shell")):
                run_id = "%s-%d" % (kind, run)
                args, env = command(kind, run_id)
                results[kind].append(start_up_once(desktop, app, args, env, run_id))
    return results


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=WEB, **kwargs)

    def log_message(self, fmt, *args):
        pass


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve_round_trip_page():
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 3000), QuietHandler)]
    try:
        servers.append(Server6(("::1", 3000), QuietHandler))
    except OSError:
        pass
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


def round_trip_once(command, env):
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        output, _ = process.communicate(timeout=600)
    except subprocess.TimeoutExpired:
        stop(process)
        raise
    found = re.search(r"round_trips=(\d+) median_us=([\d.]+) per_second=(\d+)", output)
    if not found:
        raise RuntimeError("no figures from " + command[0] + ": " + output)
    return int(found.group(1)), float(found.group(2)), float(found.group(3))


def round_trips(build, runs, messages):
    url = "http://localhost:3000/roundtrip.html?n=%d" % messages
    commands = {"shell": [os.path.join(build, "bench", "roundtrip_shell"), url],
                "bare": [os.path.join(build, "bench", "bare_webkit"), url]}
    results = {"shell": [], "bare": []}
    servers = serve_round_trip_page()
    try:
        with Desktop() as desktop:
            for run in range(runs):
                for kind in (("shell", "bare") if run % 2 == 0 else ("bare", "shell")):
                    results[kind].append(round_trip_once(commands[kind], dict(desktop.env)))
    finally:
        for server in servers:
            server.shutdown()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--messages", type=int, default=10000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    started = start_up(build, args.runs)
    med = {kind: [statistics.median(r[i] for r in started[kind]) for i in range(3)] for kind in started}
    print("Start-up to the sample page's first load, median of %d runs each:" % args.runs)
    for kind, label in (("shell", "program"), ("bare", "bare WebKitGTK")):
        print("  %-15s %7.0f ms   peak RSS %7.1f MiB (with web and network processes %7.1f MiB)"
              % (label, med[kind][0] * 1000, med[kind][1] / 1024, med[kind][2] / 1024))
    print("  ratio           time %.2fx (goal <= 1.15x)   memory %.2fx (goal <= 1.10x)   with helpers %.2fx"
          % (med["shell"][0] / med["bare"][0], med["shell"][1] / med["bare"][1], med["shell"][2] / med["bare"][2]))

    trips = round_trips(build, max(1, args.runs // 2), args.messages)
    tmed = {kind: (statistics.median(r[1] for r in trips[kind]), statistics.median(r[2] for r in trips[kind]))
            for kind in trips}
    print("Page -> native -> page round trips, %d messages, median of %d runs each:"
          % (args.messages, len(trips["shell"])))
    for kind, label in (("shell", "platform layer"), ("bare", "bare handler")):
        print("  %-15s median %7.1f us   %8.0f messages/s" % (label, tmed[kind][0], tmed[kind][1]))
    print("  ratio           latency %.2fx   throughput %.2fx (goal >= 0.5x)"
          % (tmed["shell"][0] / tmed["bare"][0], tmed["shell"][1] / tmed["bare"][1]))


if __name__ == "__main__":
    main()
