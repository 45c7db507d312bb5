#!/usr/bin/python3
"""Test HTTPS service: answers every HTTP verb on loopback with scripted replies per path, method and attempt.

Test tooling, not part of the client. Each request path (with its query) maps to a reply, a list of replies
(one per attempt, the last repeating) or replies by method; replies can be delayed, dripped, cut off, reset,
endless, redirects or raw bytes. Every request is reported as a JSON event line on standard output with the length and
SHA-256 of its body (and, for the RPC framing, the method name and the request bytes). Plain HTTP when no
certificate is given. See README.md.
"""

import hashlib
import http.server
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit, reply_bytes  # noqa: E402

RPC_CONTENT_TYPE = "application/vl3cloud"


class Https_Service:
    # Subclasses that answer from the request's content set this: the whole body is read and kept.
    keep_bodies = False

    def __init__(self, config):
        self.routes = config.get("routes", {})
        self.default = config.get("default", {"status": 404, "body": ""})
        self.attempts = {}
        self.lock = threading.Lock()
        service = self
        context = None
        if config.get("cert"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(config["cert"], config["key"])

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self):
                service.handle(self)

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer

            def log_message(self, *args):
                pass

        host = config.get("host", "127.0.0.1")

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake runs on the connection's own thread, so a silent or plain client holds up nobody.
                if context is not None:
                    try:
                        request.settimeout(30)
                        request = context.wrap_socket(request, server_side=True)
                        request.settimeout(None)
                    except (OSError, ssl.SSLError) as error:
                        emit("tls_failed", reason=str(error))
                        return
                super().finish_request(request, client_address)

        self.make_server = lambda port: Server((host, port), Handler)
        self.server = self.make_server(int(config.get("port", 0)))

    def route_for(self, path, method):
        route = self.routes.get(path, self.default)
        if isinstance(route, dict) and "by_method" in route:
            route = route["by_method"].get(method, route["by_method"].get("*", self.default))
        with self.lock:
            attempt = self.attempts.get((path, method), 0)
            self.attempts[(path, method)] = attempt + 1
        if isinstance(route, list):
            route = route[min(attempt, len(route) - 1)]
        return route, attempt

    def read_body(self, handler):
        digest = hashlib.sha256()
        length = 0
        kept = bytearray()
        if handler.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(handler.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    handler.rfile.readline()
                    break
                data = handler.rfile.read(size)
                handler.rfile.readline()
                digest.update(data)
                length += len(data)
                if self.keep_bodies or len(kept) < 4096:
                    kept += data if self.keep_bodies else data[: 4096 - len(kept)]
        else:
            left = int(handler.headers.get("Content-Length", "0") or "0")
            while left > 0:
                data = handler.rfile.read(min(left, 1 << 16))
                if not data:
                    break
                digest.update(data)
                length += len(data)
                left -= len(data)
                if self.keep_bodies or len(kept) < 4096:
                    kept += data if self.keep_bodies else data[: 4096 - len(kept)]
        return length, digest.hexdigest(), bytes(kept)

    def dynamic_route(self, handler, method, path, body):
        """A reply computed from the request (a route as in the config), or None for the scripted routes."""
        return None

    def handle(self, handler):
        method = handler.command
        length, sha256, head = self.read_body(handler)
        route, attempt = self.route_for(handler.path, method)
        computed = self.dynamic_route(handler, method, handler.path, head)
        # The handler lives as long as its connection: its count says how many requests came before on it.
        served = getattr(handler, "served_before", 0)
        handler.served_before = served + 1
        event = {"method": method, "path": handler.path, "attempt": attempt,
                 "client_port": handler.client_address[1], "served_before": served,
                 "headers": {k.lower(): v for k, v in handler.headers.items()},
                 "header_list": [[k, v] for k, v in handler.headers.items()],
                 "body_length": length, "body_sha256": sha256}
        if handler.headers.get("Content-Type", "") == RPC_CONTENT_TYPE and head:
            name_length = head[0]
            event["rpc_method"] = head[1:1 + name_length].decode("latin-1")
            event["rpc_request_hex"] = head[1 + name_length:].hex()
            event["body_hex"] = head[:4096].hex()
        if len(event.get("rpc_request_hex", "")) > 8192:
            event["rpc_request_hex"] = event["rpc_request_hex"][:8192]
        if not (computed or {}).get("unreported"):
            emit("request", **event)
        if computed is not None:
            route = computed
        drop = route.get("drop")
        if drop == "always" or (drop == "reused" and served > 0):
            # Closed unanswered, as a server closes a connection that sat idle while the request crossed.
            handler.close_connection = True
            return
        keep_alive = bool(route.get("keep_alive"))
        handler.close_connection = handler.close_connection or not keep_alive
        if "raw" in route:
            self.send_raw(handler, route)
            return
        if route.get("silent"):
            # Never answer; the client gives up by its own deadline.
            time.sleep(float(route.get("seconds", 60)))
            return
        time.sleep(float(route.get("delay", 0)))
        body = reply_bytes(route.get("body", ""))
        status = int(route.get("status", 200))
        try:
            handler.send_response(status)
            headers = route.get("headers", {})
            rows = list(headers.items()) if isinstance(headers, dict) else headers
            if not any(name.lower() == "content-type" for name, _ in rows):
                handler.send_header("Content-Type", "text/plain")
            for name, value in rows:
                handler.send_header(name, value)
            if route.get("location"):
                handler.send_header("Location", route["location"])
            if route.get("endless"):
                handler.send_header("Content-Length", str(int(route.get("length", 1 << 40))))
            else:
                handler.send_header("Content-Length", str(len(body)))
            if not keep_alive:
                handler.send_header("Connection", "close")
            handler.end_headers()
            if method == "HEAD":
                return
            self.send_body(handler, route, body)
        except OSError:
            pass

    def send_raw(self, handler, route):
        """The reply's bytes as they are (status line and head included), then the "then_repeat" bytes again
        and again, then the connection held open; both for at most "seconds" (30) or until the client goes."""
        deadline = time.monotonic() + float(route.get("seconds", 30))

        def joined(value):
            return b"".join(reply_bytes(part) for part in value) if isinstance(value, list) else reply_bytes(value)
        try:
            handler.wfile.write(joined(route["raw"]))
            handler.wfile.flush()
            block = joined(route.get("then_repeat", ""))
            sent = 0
            while block and time.monotonic() < deadline:
                handler.wfile.write(block)
                sent += len(block)
            handler.wfile.flush()
            emit("sent", path=handler.path, bytes=sent)
            if route.get("hold"):
                handler.connection.settimeout(0.05)
                while time.monotonic() < deadline:
                    try:
                        if not handler.connection.recv(1):
                            break
                    except (socket.timeout, ssl.SSLWantReadError):
                        continue
        except OSError:
            pass

    def send_body(self, handler, route, body):
        path = handler.path
        if route.get("endless"):
            block = b"x" * 65536
            sent = 0
            deadline = time.monotonic() + float(route.get("seconds", 30))
            while time.monotonic() < deadline:
                handler.wfile.write(block)
                sent += len(block)
            return
        cut = route.get("close_after", route.get("reset_after"))
        if cut is not None:
            handler.wfile.write(body[: int(cut)])
            handler.wfile.flush()
            emit("sent", path=path, bytes=int(cut))
            if "reset_after" in route:
                handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                time.sleep(0.05)
            handler.connection.close()
            return
        drip = route.get("drip")
        if drip:
            interval = float(drip)
            for index in range(len(body)):
                time.sleep(interval)
                handler.wfile.write(body[index:index + 1])
                handler.wfile.flush()
                emit("sent", path=path, bytes=index + 1)
            return
        handler.wfile.write(body)

    def go_away(self, *_):
        """SIGUSR1: the listening socket closed, as a stopped service's port refuses connections; the state stays."""
        if self.server is None:
            return
        self.server.shutdown()
        self.server.server_close()
        self.port_away = self.server.server_address[1]
        self.server = None
        emit("away", port=self.port_away)

    def come_back(self, *_):
        """SIGUSR2: listening again on the port it left."""
        if self.server is not None:
            return
        self.server = self.make_server(self.port_away)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        emit("back", port=self.port_away)

    def run(self, max_seconds):
        signal.signal(signal.SIGUSR1, self.go_away)
        signal.signal(signal.SIGUSR2, self.come_back)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        emit("listening", port=self.server.server_address[1])
        # Short sleeps: Python runs a signal's handler on this thread only, and a signal the kernel gives to one of
        # the connection threads wakes none of them, so a long sleep would hold go_away() up until it ends.
        deadline = time.monotonic() + max_seconds
        while time.monotonic() < deadline:
            time.sleep(min(0.2, max(0.0, deadline - time.monotonic())))
        emit("exit", reason="max-seconds")


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Https_Service, argv)


if __name__ == "__main__":
    sys.exit(main())
