#!/usr/bin/python3
"""The program itself, measured beside the bare engine and `chromium --app`, on a
private display (Xvfb, a window manager, a private D-Bus session):

- start-up: the time from the start of the process to the page's first script
  (the script tells the benchmark's own server on http://localhost:3000 at once),
  and the time from the page's navigation start to that script, as the page
  sees it;
- memory: resident (RSS) and proportional (PSS) memory of the whole process tree
  (the program with its web and network processes), read once the figures have
  settled after the page's load;
- page -> native -> page calls of the real program through its page API: an
  admitted command through `__HOST__.core.invoke`, and an emit of
  "shell://to-web" that comes back as the bridge's DOM event; beside a bare
  WebKit script-message handler with reply. Latency (median of batch means)
  and calls per second.

The program runs with the engine's default renderer (started with the renderer
variables that it sets itself given as "0", so that the user's setting wins) and
with its own choice for the machine; the bare engine program runs with the same
two settings. Every figure is given as min / median / max of alternating runs,
with the machine's load during those runs: other work on the machine disturbs
single figures, so prefer the ratios, taken run by run.

    unshare -n bash -c 'ip link set lo up && /usr/bin/python3 bench/bridge_bench.py'
        [--build build] [--runs 11] [--trips 2000] [--renderer both|default|chosen]
        [--no-chromium] [--also NAME=PROGRAM ...]

`--also` adds another build of the program (for instance one built from other
sources) to the start-up figures, run with its own renderer choice.
Without chromium installed (Debian's package `chromium`), the comparison with it
is skipped with a line that says so.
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
from e2e import Desktop, process_tree, web_process_environment  # noqa: E402
from bench_web import serve, spread, stop  # noqa: E402

PORT = 3000  # an origin that the program's permission tables admit
# The engine's rendering settings: a run gets only those that the benchmark gives it.
RENDERER_VARIABLES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")


# --- the benchmark's web server ------------------------------------------------------------------


class Marks:
    """What the pages told the server, with the time each message arrived."""

    def __init__(self):
        self.lock = threading.Condition()
        self.marks = {}  # (run, what) -> (arrival, page time in ms)
        self.results = []

    def add_mark(self, run, what, page_ms):
        with self.lock:
            self.marks.setdefault((run, what), (time.monotonic(), page_ms))
            self.lock.notify_all()

    def add_result(self, result):
        with self.lock:
            self.results.append(result)
            self.lock.notify_all()

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("timed out waiting for " + what)
                self.lock.wait(left)

    def wait_mark(self, run, what, timeout):
        return self.wait(lambda: self.marks.get((run, what)), timeout, "the page's %s mark (run %s)" % (what, run))


# --- processes and their memory -----------------------------------------------------------------


def memory_kib(pids):
    """Summed RSS and PSS (KiB) of the processes, from their smaps_rollup."""
    rss = pss = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def settled_memory(pid, timeout=12.0):
    """The tree's RSS and PSS once PSS has held within 1 MiB (or 1 %) for a second."""
    deadline = time.monotonic() + timeout
    previous = None
    steady = 0
    while True:
        time.sleep(0.25)
        rss, pss = memory_kib(process_tree(pid))
        if previous is not None and abs(pss - previous) <= max(1024, previous / 100):
            steady += 1
        else:
            steady = 0
        previous = pss
        if steady >= 4 or time.monotonic() > deadline:
            return rss, pss


def renderer_settings(pid):
    """The rendering variables in the environment of the tree's web process, the
    one that draws the page: what the program left the engine to see."""
    environment = web_process_environment(process_tree(pid))
    if environment is None:
        return None
    return {name: value for name, value in environment.items() if name in RENDERER_VARIABLES}


# --- the programs ------------------------------------------------------------------------------


class Program:
    """One way of showing a page: a command and the environment that it runs in."""

    def __init__(self, name, command, renderer_env, url_in_env=False):
        self.name = name
        self.command = command  # the URL is appended, or given as QUELLMARCH_WEB_URL
        self.renderer_env = renderer_env
        self.url_in_env = url_in_env

    def start(self, desktop_env, url, home):
        env = {k: v for k, v in desktop_env.items() if k not in RENDERER_VARIABLES}
        env.update(self.renderer_env)
        # A fresh profile for every run, for every program alike.
        for name, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_CONFIG_HOME", "config")):
            env[name] = os.path.join(home, sub)
            os.makedirs(env[name], exist_ok=True)
        command = list(self.command)
        if self.url_in_env:
            env["QUELLMARCH_WEB_URL"] = url
        elif command[0] == "chromium":
            command = [c.replace("{url}", url).replace("{profile}", os.path.join(home, "chromium")) for c in command]
        else:
            command.append(url)
        return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)


def chromium_command():
    if not shutil.which("chromium"):
        return None
    command = ["chromium", "--app={url}", "--user-data-dir={profile}", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--no-first-run"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    return command


# --- measuring -----------------------------------------------------------------------------------


def load_now():
    return os.getloadavg()[0]


def start_up_once(program, desktop, marks, run_id, scratch):
    home = tempfile.mkdtemp(prefix="run-", dir=scratch)
    url = "http://localhost:%d/startup.html?run=%s" % (PORT, urllib.parse.quote(run_id, safe=""))
    load = load_now()
    started = time.monotonic()
    process = program.start(desktop.env, url, home)
    try:
        arrival, page_ms = marks.wait_mark(run_id, "first-script", timeout=90)
        marks.wait_mark(run_id, "load", timeout=90)
        rss, pss = settled_memory(process.pid)
        settings = renderer_settings(process.pid)
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    return {"first_script_ms": (arrival - started) * 1000, "page_ms": page_ms, "rss": rss / 1024,
            "pss": pss / 1024, "load": (load + load_now()) / 2, "renderer": settings}


def round_trips_once(program, desktop, marks, run_id, trips, scratch):
    home = tempfile.mkdtemp(prefix="run-", dir=scratch)
    url = "http://localhost:%d/roundtrip.html?n=%d&run=%s" % (PORT, trips, urllib.parse.quote(run_id, safe=""))
    load = load_now()
    with marks.lock:
        first = len(marks.results)
    process = program.start(desktop.env, url, home)
    try:
        marks.wait(lambda: any(r.get("kind") in ("done", "error") for r in marks.results[first:]), timeout=600,
                   what="the round trips of " + program.name)
        results = marks.results[first:]
    finally:
        stop(process)
        shutil.rmtree(home, ignore_errors=True)
    failed = [r for r in results if r.get("kind") == "error"]
    if failed:
        raise RuntimeError("the round-trip page of %s failed: %s" % (program.name, failed[0].get("message")))
    figures = {}
    for result in results:
        if result.get("kind") in ("invoke", "emit", "reply"):
            figures[result["kind"]] = {"latency_us": statistics.median(result["batch_us"]),
                                       "per_second": result["trips"] / (result["total_ms"] / 1000),
                                       "load": (load + load_now()) / 2}
    return figures


def alternate(names, run):
    """The order of the programs in one run: rotated from run to run, so that no
    program always follows the same one."""
    shift = run % len(names)
    return names[shift:] + names[:shift]


# --- printing ------------------------------------------------------------------------------------


def load_text(loads):
    return "load %.1f [%.1f-%.1f]" % (statistics.median(loads), min(loads), max(loads))


def ratios(a, b):
    """Run-by-run ratios of two series taken in the same alternating runs."""
    return [x / y for x, y in zip(a, b) if y]


def print_goal(label, values, goal, better_below, loads):
    if not values:
        print("  %-58s not measured" % label)
        return
    median = statistics.median(values)
    met = median <= goal if better_below else median >= goal
    print("  %-58s %.2fx [%.2f-%.2f]  goal %s %.2fx  %s  %s"
          % (label, median, min(values), max(values), "<=" if better_below else ">=", goal,
             "met" if met else "NOT met", load_text(loads)))


# --- the run -------------------------------------------------------------------------------------


def find_choice(shell, desktop, marks, scratch):
    """The renderer settings that the program chooses on this machine: what its web
    process sees when it is started without any."""
    probe = Program("program", [shell], {}, url_in_env=True)
    settings = start_up_once(probe, desktop, marks, "choice", scratch)["renderer"]
    if settings is None:
        raise RuntimeError("could not find the program's web process")
    return settings


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--trips", type=int, default=2000, help="calls per kind and run (a multiple of 50)")
    parser.add_argument("--renderer", choices=("both", "default", "chosen"), default="both")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PROGRAM")
    parser.add_argument("--skip-round-trips", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    shell = os.path.join(build, "src", "quellmarch-desktop")
    bare = os.path.join(build, "bench", "bare_webkit")
    for path in (shell, bare):
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the project first" % path)

    print("Machine: %d processors; load (1, 5, 15 min) at the start %.1f %.1f %.1f. Other work on this machine"
          % (os.cpu_count(), *os.getloadavg()))
    print("disturbs single figures: the programs run in turn, in rotating order, and the ratios are taken run by run.")

    marks = Marks()
    servers = serve([PORT], lambda query: marks.add_mark(query.get("run", ""), query.get("what", ""),
                                                            float(query.get("t", "nan"))),
                    marks.add_result)
    scratch = tempfile.mkdtemp(prefix="quellmarch-bench-")
    try:
        with Desktop() as desktop:
            chosen = find_choice(shell, desktop, marks, scratch)
            default = {name: "0" for name in chosen}
            if chosen:
                print("Renderer: on this machine the program chooses %s; its engine-default runs are started with %s"
                      " (the user's setting wins)." % (env_text(chosen), env_text(default)))
            else:
                print("Renderer: on this machine the program keeps the engine's default.")
            renderers = {"both": ("default", "chosen"), "default": ("default",), "chosen": ("chosen",)}[args.renderer]
            if not chosen:
                renderers = ("chosen",)
            settings = {"default": default, "chosen": chosen}

            programs = []
            for renderer in renderers:
                suffix = ", engine default" if renderer == "default" else ", its choice" if chosen else ""
                programs.append(Program("program" + suffix, [shell], settings[renderer], url_in_env=True))
                programs.append(Program("bare WebKitGTK" + suffix, [bare], settings[renderer]))
            for also in args.also:
                name, _, path = also.partition("=")
                programs.append(Program(name, [os.path.abspath(path)], {}, url_in_env=True))
            chromium = None if args.no_chromium else chromium_command()
            if chromium:
                programs.append(Program("chromium --app", chromium, {}))
            elif not args.no_chromium:
                print("chromium is not installed (Debian package `chromium`): the comparison with chromium --app"
                      " is skipped.")

            start_up(programs, desktop, marks, args.runs, scratch, chosen)
            if not args.skip_round_trips:
                round_trips(shell, bare, chosen, desktop, marks, max(3, args.runs // 2), args.trips, scratch)
    finally:
        for server in servers:
            server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


def env_text(settings):
    return " ".join("%s=%s" % item for item in sorted(settings.items())) or "nothing"


def start_up(programs, desktop, marks, runs, scratch, chosen):
    names = [p.name for p in programs]
    by_name = {p.name: p for p in programs}
    # One run of each first, not counted: the system's caches warm up.
    for program in programs:
        start_up_once(program, desktop, marks, "warm-" + str(names.index(program.name)), scratch)
    figures = {name: [] for name in names}
    for run in range(runs):
        for name in alternate(names, run):
            run_id = "%d-%d" % (run, names.index(name))
            figures[name].append(start_up_once(by_name[name], desktop, marks, run_id, scratch))

    def column(name, key):
        return [f[key] for f in figures[name]]

    def loads(*group):
        return [f["load"] for name in group for f in figures[name]]

    print()
    print("Start-up, %d alternating runs each (min / median / max):" % runs)
    print("  %-34s %-24s %-21s %-22s %-22s" % ("", "first script, from start", "in page, from nav.",
                                                 "tree RSS, settled", "tree PSS, settled"))
    for name in names:
        print("  %-34s %-24s %-21s %-22s %-22s %s"
              % (name, spread(column(name, "first_script_ms"), "%.0f") + " ms", spread(column(name, "page_ms"), "%.0f")
                 + " ms", spread(column(name, "rss"), "%.0f") + " MiB", spread(column(name, "pss"), "%.0f") + " MiB",
                 load_text(loads(name))))
    for name in names:
        if by_name[name].url_in_env:
            seen = {env_text(f["renderer"] or {}) for f in figures[name]}
            print("  the web process of %s saw: %s" % (name, "; ".join(sorted(seen))))

    program = "program, its choice" if chosen and "program, its choice" in by_name else \
        "program" if "program" in by_name else "program, engine default"
    bare = program.replace("program", "bare WebKitGTK")
    print()
    print("Goals, %s (ratios run by run: median [min-max]):" % program)
    def first(name):
        return column(name, "first_script_ms")

    if "chromium --app" in by_name:
        print_goal("time to the first script / chromium --app", ratios(first(program), first("chromium --app")), 0.75,
                   True, loads(program, "chromium --app"))
    else:
        print_goal("time to the first script / chromium --app", [], 0.75, True, [])
    print_goal("time to the first script / bare WebKitGTK, same renderer", ratios(first(program), first(bare)), 1.05,
               True, loads(program, bare))
    if "chromium --app" in by_name:
        print_goal("process tree PSS / chromium --app",
                   ratios(column(program, "pss"), column("chromium --app", "pss")), 0.65, True,
                   loads(program, "chromium --app"))
    else:
        print_goal("process tree PSS / chromium --app", [], 0.65, True, [])
    if chosen and "program, engine default" in by_name:
        print()
        print("The program's choice against the engine's default (ratios run by run):")
        for key, label in (("first_script_ms", "time to the first script"), ("rss", "tree RSS"), ("pss", "tree PSS")):
            values = ratios(column("program, its choice", key), column("program, engine default", key))
            diffs = [a - b for a, b in zip(column("program, its choice", key), column("program, engine default", key))]
            unit = "ms" if key == "first_script_ms" else "MiB"
            print("  %-26s %.2fx [%.2f-%.2f]   difference median %+.0f %s   %s"
                  % (label, statistics.median(values), min(values), max(values), statistics.median(diffs), unit,
                     load_text(loads("program, its choice", "program, engine default"))))


def round_trips(shell, bare, chosen, desktop, marks, runs, trips, scratch):
    programs = {"program": Program("program", [shell], {}, url_in_env=True),
                "bare": Program("bare WebKitGTK", [bare], chosen)}
    figures = {"invoke": [], "emit": [], "reply": []}
    for run in range(runs):
        for name in alternate(list(programs), run):
            result = round_trips_once(programs[name], desktop, marks, "trips-%d-%s" % (run, name), trips, scratch)
            for kind, value in result.items():
                figures[kind].append(value)
    print()
    print("Page -> native -> page calls, %d per kind and run, %d alternating runs (min / median / max):"
          % (trips, runs))
    labels = {"invoke": "program: __HOST__.core.invoke", "emit": "program: emit -> DOM event",
              "reply": "bare WebKit reply handler"}
    for kind in ("invoke", "emit", "reply"):
        rows = figures[kind]
        print("  %-32s latency %-24s %-30s %s"
              % (labels[kind], spread([r["latency_us"] for r in rows], "%.0f") + " us",
                 spread([r["per_second"] for r in rows], "%.0f") + " calls/s", load_text([r["load"] for r in rows])))
    print()
    print("Goal (ratios run by run: median [min-max]):")
    per_second = {kind: [r["per_second"] for r in rows] for kind, rows in figures.items()}
    loads = [r["load"] for rows in figures.values() for r in rows]
    print_goal("invoke throughput / bare reply handler", ratios(per_second["invoke"], per_second["reply"]), 0.6, False,
               loads)
    values = ratios(per_second["emit"], per_second["reply"])
    print("  %-58s %.2fx [%.2f-%.2f]" % ("emit -> DOM event throughput / bare reply handler", statistics.median(values),
                                         min(values), max(values)))


if __name__ == "__main__":
    main()
