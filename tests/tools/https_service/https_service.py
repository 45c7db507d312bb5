#!/usr/bin/python3
"""Test HTTPS service: answers GET requests on loopback with scripted status and body per request path.

Test tooling, not part of the client. It stands in for the web services of the nickname lookup: each request
path (with its query) maps to a status and a body; every request is reported as a JSON event line on standard
output. See README.md.
"""

import http.server
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit, reply_bytes  # noqa: E402


class Https_Service:
    def __init__(self, config):
        self.routes = config.get("routes", {})
        self.default = config.get("default", {"status": 404, "body": ""})
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                route = service.routes.get(self.path, service.default)
                emit("request", path=self.path, headers={k.lower(): v for k, v in self.headers.items()})
                if route.get("silent"):
                    # Never answer; the client gives up by its own time-out.
                    time.sleep(float(route.get("seconds", 60)))
                    return
                time.sleep(float(route.get("delay", 0)))
                body = reply_bytes(route.get("body", ""))
                try:
                    self.send_response(int(route.get("status", 200)))
                    self.send_header("Content-Type", "text/plain")
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((config.get("host", "127.0.0.1"), int(config.get("port", 0))),
                                                      Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(config["cert"], config["key"])
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)

    def run(self, max_seconds):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        emit("listening", port=self.server.server_address[1])
        time.sleep(max_seconds)
        emit("exit", reason="max-seconds")


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Https_Service, argv)


if __name__ == "__main__":
    sys.exit(main())
