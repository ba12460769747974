"""Runs script in the main document of the program's web view from a test, for
pages that have no script of their own (the built-in placeholder page).

WebKitGTK serves its remote inspector over HTTP when the process is started with
WEBKIT_INSPECTOR_HTTP_SERVER=<address>:<port>; this module speaks just enough
of WebSocket (RFC 6455) and of the inspector protocol to evaluate an expression
in the page's own world and read back its value."""

import base64
import json
import os
import re
import socket
import struct
import urllib.request

from e2e import wait_until


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def inspector_env(port):
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": "127.0.0.1:%d" % port}


class PageInspector:
    def __init__(self, port, timeout=20.0):
        self.port = port
        self.next_id = 1
        path = wait_until(self._socket_path, timeout=timeout, what="an inspectable web view")
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self._handshake(path)
        self.target = None
        self.sock.settimeout(timeout)
        # The page announces its inspectable target once connected.
        while self.target is None:
            self._handle(json.loads(self._receive()))

    def _socket_path(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=2) as response:
                listing = response.read().decode("utf-8", "replace")
        except OSError:
            return None
        found = re.search(r"(/socket/\d+/\d+/WebPage)", listing)
        return found.group(1) if found else None

    def _handshake(self, path):
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n") % (path, self.port, key)
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("the inspector refused the WebSocket: " + head.decode("latin-1"))

    def _send(self, text):
        data = text.encode("utf-8")
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(data) < 126:
            header += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if second & 0x80 else None
            payload = self._exact(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            message += payload
            if first & 0x80:
                return message.decode("utf-8", "replace")

    def _handle(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Target.targetCreated" and params["targetInfo"].get("type") == "page":
            self.target = params["targetInfo"]["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.target = params["newTargetId"]
        elif method == "Target.dispatchMessageFromTarget":
            return json.loads(params["message"])
        return None

    def evaluate(self, expression):
        """The value of the expression in the page (JSON values only)."""
        request_id = self.next_id
        self.next_id += 1
        inner = {"id": request_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send(json.dumps({"id": 100000 + request_id, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": self.target, "message": json.dumps(inner)}}))
        while True:
            reply = self._handle(json.loads(self._receive()))
            if reply is not None and reply.get("id") == request_id:
                break
        if "error" in reply:
            raise RuntimeError("the inspector could not evaluate: " + json.dumps(reply["error"]))
        result = reply["result"]
        if result.get("wasThrown"):
            raise RuntimeError("the page threw: " + json.dumps(result["result"]))
        return result["result"].get("value")

    def close(self):
        self.sock.close()
