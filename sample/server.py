#!/usr/bin/env python3
"""The sample web application: the page that the demo and the end-to-end tests
load in the shell's window. It serves this folder on http://localhost:<port>
(loopback only, IPv4 and IPv6), offers files for download (whole, or with "?broken" cut off half-way), and records what the
page reports (POST /report) so that a test can read it."""

import argparse
import errno
import http.server
import json
import os
import socket
import struct
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


class Reports:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, entry):
        with self.lock:
            if self.path:
                with open(self.path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry, ensure_ascii=False) + "\n")


class Handler(http.server.SimpleHTTPRequestHandler):
    reports = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=HERE, **kwargs)

    def log_message(self, fmt, *args):  # quiet: tests read reports, not logs
        pass

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/download/"):
            return self.send_download(url)
        if url.path == "/frame":
            return self.send_frame(url)
        return super().do_GET()

    def send_download(self, url):
        name = os.path.basename(url.path)
        body = ("Quellmarch sample file " + name + "\n").encode("utf-8") * 64
        # "?broken": the connection ends after half of the announced length.
        broken = "broken" in urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2] if broken else body)
        if broken:
            # Reset rather than close: the client must not take the end for the whole.
            self.wfile.flush()
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()

    def send_frame(self, url):
        # A page for a frame inside the sample page: it reports what it sees of the shell.
        body = FRAME_PAGE.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/report":
            self.send_error(404)
            return
        length = min(int(self.headers.get("Content-Length", "0")), 1 << 20)
        raw = self.rfile.read(length)
        try:
            entry = json.loads(raw.decode("utf-8"))
        except ValueError:
            self.send_error(400)
            return
        entry["origin"] = self.headers.get("Origin")
        self.reports.add(entry)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "POST")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.end_headers()


FRAME_PAGE = """<!doctype html>
<html><body><p>frame</p>
<script>
(async function () {
  var seen = {
    hasShell: typeof window.QuellmarchShell !== "undefined",
    hasNative: typeof window.QuellmarchNative !== "undefined",
    hasHost: typeof window.__HOST__ !== "undefined",
    href: location.href
  };
  await fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({scenario: "frame", step: "frame-sees", data: seen})});
})();
</script></body></html>
"""


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


def listen(ports):
    """Servers for every port on 127.0.0.1 and ::1. A port that another program
    already holds, on either address, is an error: the page would otherwise load
    from whichever of the two the engine tries first."""
    servers = []
    try:
        for port in ports:
            servers.append(Server(("127.0.0.1", port), Handler))
            try:
                servers.append(Server6(("::1", port), Handler))
            except OSError as error:
                if error.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
                    raise
                # no IPv6 loopback on this machine
    except OSError as error:
        for server in servers:
            server.server_close()
        if error.errno == errno.EADDRINUSE:
            raise SystemExit("cannot serve the sample web application: port %d is already in use by another "
                             "program; stop that program and start again" % port)
        raise SystemExit("cannot serve the sample web application on port %d: %s" % (port, error.strerror))
    return servers


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, action="append", help="port to serve (repeatable); default 3000")
    parser.add_argument("--report-file", default="", help="file that receives the page's reports, one JSON per line")
    args = parser.parse_args()
    Handler.reports = Reports(args.report_file)
    ports = args.port or [3000]
    servers = listen(ports)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("serving the sample web application on " + ", ".join("http://localhost:%d/" % p for p in ports), flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
