"""What the page benchmarks share: a web server for their pages in bench/web/,
which hands the pages' marks and results to the benchmark, and stopping a
program together with everything that it started."""

import http.server
import json
import os
import signal
import socket
import statistics
import sys
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e import process_tree  # noqa: E402

WEB = os.path.join(ROOT, "bench", "web")


class PageHandler(http.server.SimpleHTTPRequestHandler):
    """Serves bench/web/ uncached; GET /mark?… and POST /result go to the
    benchmark's on_mark (the query, one value per name) and on_result (the JSON)."""

    on_mark = None
    on_result = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=WEB, **kwargs)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/mark":
            query = {name: values[0] for name, values in urllib.parse.parse_qs(url.query).items()}
            type(self).on_mark(query)
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if urllib.parse.urlsplit(self.path).path == "/result":
            try:
                result = json.loads(body)
            except ValueError:
                result = None
            if result is not None:
                type(self).on_result(result)
        self.send_response(204)
        self.end_headers()

    def log_message(self, fmt, *args):
        pass


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve(ports, on_mark, on_result):
    """Serves the pages on localhost at each port, in threads; gives the servers."""
    handler = type("BoundHandler", (PageHandler,),
                   {"on_mark": staticmethod(on_mark), "on_result": staticmethod(on_result)})
    servers = []
    for port in ports:
        servers.append(http.server.ThreadingHTTPServer(("127.0.0.1", port), handler))
        try:
            servers.append(Server6(("::1", port), handler))
        except OSError:
            pass  # no IPv6 loopback: "localhost" is 127.0.0.1 alone
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


def stop(process):
    """Ends the process and everything in its session, and waits until they are gone."""
    def signal_all(sig):
        for pid in process_tree(process.pid):
            try:
                os.kill(pid, sig)
            except OSError:
                pass

    signal_all(signal.SIGTERM)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        process.poll()
        if process.returncode is not None and not [p for p in process_tree(process.pid) if p != process.pid]:
            break
        time.sleep(0.05)
    else:
        signal_all(signal.SIGKILL)
        process.wait()
    time.sleep(0.5)  # let the machine settle before the next run


def spread(values, fmt):
    """min / median / max."""
    return " / ".join(fmt % v for v in (min(values), statistics.median(values), max(values)))
