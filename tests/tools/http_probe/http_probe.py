#!/usr/bin/python3
"""HTTP probe: a loopback web server that notes every request it gets.

Test tooling, not part of the client. It answers each request with a small HTML page and emits a
"request" event (method, path, headers) for it, so a test can tell whether a program reached it at all, and
with what. Events are
JSON lines on standard output. See README.md.
"""

import http.server
import os
import socket
import urllib.parse
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        # A client that uses the probe as its HTTP proxy sends the whole address: the path is its path part.
        target = urllib.parse.urlsplit(self.path) if self.path.startswith("http://") else None
        if target:
            self.path = target.path + ("?" + target.query if target.query else "")
        emit("request", method=self.command, path=self.path,
             headers={name.lower(): value for name, value in self.headers.items()},
             **({"proxied_host": target.netloc} if target else {}))
        if self.path.startswith("/redirect?to="):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path[len("/redirect?to="):]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b"<!doctype html><title>probe</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    do_GET = do_POST = do_HEAD = answer

    def log_message(self, *args):
        pass


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


class Probe:
    def __init__(self, config):
        host = config.get("host", "127.0.0.1")
        server = Server6 if ":" in host else http.server.ThreadingHTTPServer
        self.server = server((host, int(config.get("port", 0))), Handler)

    def run(self, max_seconds):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        emit("listening", port=self.server.server_address[1])
        time.sleep(max_seconds)


if __name__ == "__main__":
    sys.exit(json_tool.main("HTTP probe for loopback tests", Probe))
