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
        if url.path.startswith(DOWNLOADS_LAB):
            return send_downloads_lab(self, url)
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
        self.send_html(FRAME_PAGE)

    def send_html(self, text):
        body = text.encode("utf-8")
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


# --- Downloads under unlucky conditions ------------------------------------------------
# Under /downloads-lab/, for the end-to-end tests of downloads:
#   page?plan=<JSON>  a page that starts downloads one after the other: {"mode":
#                     "click" | "frame", "gap": milliseconds between two, "items":
#                     [{"href": …, "download": name (absent: the server's), "mode"
#                     and "wait" (milliseconds before it) instead of the plan's,
#                     "detached": true for a link outside the document}, …]};
#                     "click" clicks a link with the download attribute, "frame" opens
#                     the URL; each in a frame of its own, so that a download that
#                     starts does not end the one before it (a link's download
#                     replaces one of the same frame whose answer has not come yet).
#   link?item=<JSON>  the page in such a frame that clicks the item's link.
#   file?name=<name>&tag=<tag>&chunks=<n>&pause=<ms>[&broken]
#                     a file whose bytes depend on the tag alone (the same URL gives
#                     the same bytes), offered as "name" (any text: it goes out in
#                     the RFC 5987 form, so line breaks, quotes and slashes arrive as
#                     they are), sent in n chunks with a pause before each but the
#                     first, so that downloads started together are in flight together;
#                     "broken" resets the connection after half of the chunks. With
#                     "chunked" the pieces go out as HTTP chunks (no Content-Length),
#                     ending with the last, empty chunk; "cut=boundary" closes the
#                     connection (a clean close, not a reset) right after half of the
#                     chunks, "cut=inside" halfway through the chunk after them. Each
#                     request is reported ("downloads-lab", "requested", its tag), and
#                     each file served whole ("downloads-lab", "served").
#   redirect?to=<url> answers 302 to the URL.
DOWNLOADS_LAB = "/downloads-lab/"

DOWNLOADS_LAB_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Downloads</title></head><body><p>downloads</p>
<script>
(async function () {
  var plan = %s;
  function sleep(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
  for (var i = 0; i < plan.items.length; i++) {
    var item = plan.items[i];
    var wait = item.wait !== undefined ? item.wait : i > 0 ? plan.gap || 0 : 0;
    if (wait) await sleep(wait);
    var frame = document.createElement("iframe");
    frame.src = (item.mode || plan.mode) === "frame" ? item.href
      : "/downloads-lab/link?item=" + encodeURIComponent(JSON.stringify(item));
    document.body.appendChild(frame);
  }
  await fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({scenario: "downloads-lab", step: "started", data: {count: plan.items.length}})});
})();
</script></body></html>
"""


DOWNLOADS_LAB_LINK = """<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<script>
var item = %s;
var a = document.createElement("a");
a.href = item.href;
a.download = item.download || "";
if (!item.detached) document.body.appendChild(a);
a.click();
</script></body></html>
"""


def downloads_lab_body(tag):
    return ("Quellmarch download " + tag + "\n").encode("utf-8") * 256


def send_downloads_lab(handler, url):
    import time  # kept with this block, which alone needs it
    query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
    first = lambda key, default="": query.get(key, [default])[0]
    what = url.path[len(DOWNLOADS_LAB):]
    if what in ("page", "link"):
        # Inside a script element: "</" must not end it.
        if what == "page":
            body = DOWNLOADS_LAB_PAGE % json.dumps(json.loads(first("plan", '{"items": []}'))).replace("</", "<\\/")
        else:
            body = DOWNLOADS_LAB_LINK % json.dumps(json.loads(first("item", "{}"))).replace("</", "<\\/")
        handler.send_html(body)
    elif what == "redirect":
        handler.send_response(302)
        handler.send_header("Location", first("to"))
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    elif what == "file":
        tag = first("tag", "x")
        handler.reports.add({"scenario": "downloads-lab", "step": "requested", "data": {"tag": tag}, "origin": None})
        body = downloads_lab_body(tag)
        chunks = max(1, int(first("chunks", "1")))
        pause = int(first("pause", "0")) / 1000.0
        broken = "broken" in query
        chunked = "chunked" in query
        cut = first("cut") if chunked else ""
        if broken or cut:
            chunks = max(chunks, 2)
        if chunked:
            handler.protocol_version = "HTTP/1.1"  # chunks are HTTP/1.1's
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition",
                            "attachment; filename*=UTF-8''" + urllib.parse.quote(first("name", "file.bin"), safe=""))
        if chunked:
            handler.send_header("Transfer-Encoding", "chunked")
            handler.send_header("Connection", "close")
            handler.close_connection = True
        else:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        size = -(-len(body) // chunks)
        try:
            for n in range(chunks):
                piece = body[n * size:(n + 1) * size]
                if broken and n >= max(1, chunks // 2):
                    # Reset rather than close: the client must not take the end for the whole.
                    handler.close_connection = True
                    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    handler.connection.close()
                    return
                if cut and n >= chunks // 2:
                    if cut == "inside":
                        handler.wfile.write(b"%x\r\n" % len(piece) + piece[: len(piece) // 2])
                    handler.wfile.flush()
                    return  # the server closes the connection
                if n and pause:
                    time.sleep(pause)
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                handler.wfile.flush()
            if chunked:
                handler.wfile.write(b"0\r\n\r\n")
                handler.wfile.flush()
        except OSError:
            return  # the client went away (a cancelled download)
        handler.reports.add({"scenario": "downloads-lab", "step": "served", "data": {"tag": tag}, "origin": None})
    else:
        handler.send_error(404)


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
