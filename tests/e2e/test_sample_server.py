"""The sample web application's server: no answer may be kept in a cache (the
engine's disk cache would otherwise show a page of an earlier run), and a port
that another program holds stops it with a clear message instead of leaving the
page to whichever program answers."""

import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import types
import unittest

from e2e import PYTHON, SAMPLE_SERVER, START_TIMEOUT, SampleApp


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class CachingTest(unittest.TestCase):
    def setUp(self):
        home = tempfile.mkdtemp(prefix="quellmarch-sample-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        self.app = SampleApp(types.SimpleNamespace(home=home)).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)

    def request(self, method, path, port=3000, body=None, headers=None):
        connection = http.client.HTTPConnection("localhost", port, timeout=30)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            response.read()
            return response.status, response.getheader("Cache-Control")
        finally:
            connection.close()

    def test_no_answer_may_be_cached(self):
        cases = [
            ("GET", "/", None, 200),
            ("GET", "/app.js", None, 200),
            ("GET", "/scenarios/startup.js", None, 200),
            ("HEAD", "/index.html", None, 200),
            ("GET", "/no-such-file", None, 404),
            ("POST", "/report", b'{"scenario": "caching", "step": "one"}', 204),
            ("POST", "/elsewhere", b"{}", 404),
            ("OPTIONS", "/report", None, 204),
        ]
        for port in self.app.ports:
            for method, path, body, status in cases:
                with self.subTest(port=port, method=method, path=path):
                    headers = {"Content-Type": "application/json"} if body is not None else None
                    self.assertEqual(self.request(method, path, port, body, headers), (status, "no-store"))


class BusyPortTest(unittest.TestCase):
    def start_server(self, ports):
        args = [PYTHON, SAMPLE_SERVER]
        for port in ports:
            args += ["--port", str(port)]
        return subprocess.run(args, capture_output=True, text=True, timeout=START_TIMEOUT)

    def test_a_port_held_by_another_program_stops_it_with_a_message(self):
        cases = [
            (socket.AF_INET, "127.0.0.1", 3000),
            (socket.AF_INET, "0.0.0.0", 3000),
            (socket.AF_INET, "127.0.0.1", 3001),
        ]
        if has_ipv6_loopback():
            # Held on the IPv6 loopback only: "localhost" may reach that program first.
            cases += [(socket.AF_INET6, "::1", 3000), (socket.AF_INET6, "::", 3001)]
        for family, address, port in cases:
            with self.subTest(address=address, port=port):
                holder = socket.socket(family)
                try:
                    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    holder.bind((address, port))
                    holder.listen()
                    result = self.start_server((3000, 3001))
                finally:
                    holder.close()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "cannot serve the sample web application: port %d is already in use "
                                                "by another program; stop that program and start again\n" % port)


if __name__ == "__main__":
    unittest.main()
