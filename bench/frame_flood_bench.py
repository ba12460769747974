#!/usr/bin/python3
"""A frame of another origin floods the program's page channel; what does it cost?

The program shows bench/web/flood.html from http://localhost:3000 (an origin that
its permission tables admit) on a private display (Xvfb, a window manager, a
private D-Bus session). The page times its own admitted calls
(`__HOST__.core.invoke("plugin:app|version")`, one after the other), first alone,
then while a frame from http://localhost:3001 (bench/web/flood-frame.html), which
has the web view's message channel but not the page's token, sends `--count`
large calls at once:

- "string": one 15 MiB string in the call's arguments;
- "array": an array of 3.5 million numbers (about 7 MB of text).

Printed per program and kind, over alternating runs (min / median / max): the
page's call latency alone and during the flood (mean, median and 90th
percentile; the page starts one call every 10 ms and the engine's clock counts
whole milliseconds, so a mean below 1 ms is the telling figure alone), the
CPU time (user + system) that the program's own process (the UI process, which
answers the calls) spent from the frame's first call to its last answer, and how
long the frame waited for all its answers. Other work on the machine disturbs
single figures: compare programs within one invocation.

    unshare -n bash -c 'ip link set lo up && /usr/bin/python3 bench/frame_flood_bench.py'
        [--program NAME=PATH ...] [--runs 3] [--count 30] [--kinds string,array]

Without --program it measures build/src/quellmarch-desktop.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e import Desktop  # noqa: E402
from bench_web import serve, spread, stop  # noqa: E402

PAGE_PORT = 3000  # admitted by the program's permission tables
FRAME_PORT = 3001  # another origin
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU time of one process (all its threads), in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    # After the command's closing parenthesis: field 3 is the state, 14 and 15 utime and stime.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Board:
    """What the pages told the server; the CPU time of the watched process at each mark."""

    def __init__(self):
        self.lock = threading.Condition()
        self.pid = None
        self.marks = {}  # (run, what) -> CPU seconds of the watched process
        self.results = {}  # run -> result

    def mark(self, run, what):
        cpu = cpu_seconds(self.pid) if self.pid else None
        with self.lock:
            self.marks.setdefault((run, what), cpu)
            self.lock.notify_all()

    def result(self, body):
        with self.lock:
            self.results[body.get("run", "")] = body
            self.lock.notify_all()

    def wait_result(self, run, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while run not in self.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("timed out waiting for the page's figures (run %s)" % run)
                self.lock.wait(left)
            return self.results[run], self.marks.get((run, "flood-start")), self.marks.get((run, "flood-done"))


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def flood_once(program, desktop, board, run_id, kind, count, scratch):
    home = tempfile.mkdtemp(prefix="run-", dir=scratch)
    env = dict(desktop.env)
    for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
        env[name] = os.path.join(home, sub)
        os.makedirs(env[name], exist_ok=True)
    env["QUELLMARCH_WEB_URL"] = "http://localhost:%d/flood.html?%s" % (PAGE_PORT, urllib.parse.urlencode(
        {"run": run_id, "kind": kind, "count": count, "frame-port": FRAME_PORT}))
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    board.pid = process.pid
    load = os.getloadavg()[0]
    try:
        result, cpu_start, cpu_done = board.wait_result(run_id, timeout=900)
    finally:
        board.pid = None
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    if result.get("kind") != "flood":
        raise RuntimeError("the flood page failed: %s" % result.get("message"))
    alone, during = result["alone"], result["during"] or [float("nan")]
    return {
        "alone_mean": statistics.fmean(alone),
        "alone_median": statistics.median(alone),
        "alone_p90": percentile(alone, 0.9),
        "during_mean": statistics.fmean(during),
        "during_median": statistics.median(during),
        "during_p90": percentile(during, 0.9),
        "during_calls": len(result["during"]),
        "cpu": (cpu_done - cpu_start) if cpu_start is not None and cpu_done is not None else float("nan"),
        "frame_ms": result["frame"]["ms"],
        "bytes": result["frame"]["bytes"],
        "answers": result["frame"]["answers"],
        "load": (load + os.getloadavg()[0]) / 2,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--count", type=int, default=30, help="large calls that the frame sends at once")
    parser.add_argument("--kinds", default="string,array")
    args = parser.parse_args()
    programs = []
    for entry in args.program or ["program=" + os.path.join(ROOT, "build", "src", "quellmarch-desktop")]:
        name, _, path = entry.partition("=")
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the project first" % path)
        programs.append((name, path))
    kinds = [k for k in args.kinds.split(",") if k]

    print("Machine: %d processors; load (1, 5, 15 min) at the start %.1f %.1f %.1f."
          % (os.cpu_count(), *os.getloadavg()))
    board = Board()
    servers = serve([PAGE_PORT, FRAME_PORT], lambda query: board.mark(query.get("run", ""), query.get("what", "")),
                    board.result)
    scratch = tempfile.mkdtemp(prefix="quellmarch-flood-")
    figures = {(name, kind): [] for name, _ in programs for kind in kinds}
    try:
        with Desktop() as desktop:
            for run in range(args.runs):
                for kind in kinds:
                    shift = run % len(programs)
                    for name, path in programs[shift:] + programs[:shift]:
                        run_id = "%d-%s-%s" % (run, kind, name)
                        figures[(name, kind)].append(
                            flood_once(path, desktop, board, run_id, kind, args.count, scratch))
    finally:
        for server in servers:
            server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)

    print()
    print("%d large calls at once from a frame of another origin, %d runs (min / median / max):"
          % (args.count, args.runs))
    for kind in kinds:
        for name, _ in programs:
            rows = figures[(name, kind)]
            print("  %s, %s (%.1f MB each):" % (name, kind, rows[0]["bytes"] / 1e6))
            for label, key in (("alone", "alone"), ("during the flood", "during")):
                print("    page's calls %-17s mean %-28s median %-28s p90 %s"
                      % (label + ":", spread([r[key + "_mean"] for r in rows], "%.1f") + " ms",
                         spread([r[key + "_median"] for r in rows], "%.1f") + " ms",
                         spread([r[key + "_p90"] for r in rows], "%.1f") + " ms"))
            print("    page's calls timed during the flood: %s" % spread([r["during_calls"] for r in rows], "%d"))
            print("    UI process CPU for the flood: %-20s frame waited %-24s load %.1f"
                  % (spread([r["cpu"] for r in rows], "%.2f") + " s",
                     spread([r["frame_ms"] / 1000 for r in rows], "%.2f") + " s",
                     statistics.median(r["load"] for r in rows)))
            answers = sorted({a for r in rows for a in r["answers"]})
            print("    the frame's answers: %s" % "; ".join(answers))


if __name__ == "__main__":
    main()
