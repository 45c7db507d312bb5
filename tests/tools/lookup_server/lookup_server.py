#!/usr/bin/python3
"""Test lookup server: answers the name-lookup protocol over TCP on one port of one or more loopback addresses.

Test tooling, not part of the client. A client connects, sends a server name followed by the five bytes
LF CR CR CR LF, and reads the reply until the server closes the connection; answers in the reply are separated
by ','. Events are JSON lines on standard output. See README.md.
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit, reply_bytes  # noqa: E402

TERMINATOR = b"\n\r\r\r\n"
MODES = ("reply", "silent", "close", "hold")


class Lookup_Server:
    def __init__(self, config):
        self.answers = {name: reply_bytes(v) for name, v in config.get("answers", {}).items()}
        self.default = reply_bytes(config.get("default", "404"))
        self.listeners = config.get("listeners", [{"host": "127.0.0.1", "mode": "reply"}])
        for listener in self.listeners:
            if listener.get("mode", "reply") not in MODES:
                raise SystemExit(f"lookup server: unknown mode {listener.get('mode')!r}")
        self.sockets = []
        self.port = self.bind_all(int(config.get("port", 0)))

    def bind_all(self, wanted):
        """Binds every listener on one port: the given one, or the first that is free on all of them."""
        for _ in range(50):
            sockets = []
            port = wanted
            try:
                for listener in self.listeners:
                    family = socket.AF_INET6 if ":" in listener["host"] else socket.AF_INET
                    s = socket.socket(family, socket.SOCK_STREAM)
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    if family == socket.AF_INET6:
                        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                    sockets.append(s)
                    s.bind((listener["host"], port))
                    s.listen(64)
                    port = s.getsockname()[1]
                self.sockets = sockets
                return port
            except OSError:
                for s in sockets:
                    s.close()
                if wanted:
                    raise
        raise SystemExit("lookup server: no port free on every listener")

    def serve(self, index, listening):
        mode = self.listeners[index].get("mode", "reply")
        while True:
            try:
                conn, peer = listening.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(index, mode, conn, peer), daemon=True).start()

    def handle(self, index, mode, conn, peer):
        request = b""
        with conn:
            conn.settimeout(30)
            try:
                while TERMINATOR not in request and len(request) < 65536:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    request += chunk
            except OSError:
                pass
            name = request.split(TERMINATOR, 1)[0]
            emit("request", listener=index, host=self.listeners[index]["host"], peer=peer[0],
                 hex=request.hex(), name=name.decode("utf-8", "replace"))
            if mode in ("silent", "hold"):
                if mode == "hold":
                    conn.sendall(self.answers.get(name.decode("utf-8", "replace"), self.default))
                # Keep the connection open until the client gives up.
                try:
                    while conn.recv(65536):
                        pass
                except OSError:
                    pass
                return
            if mode == "reply":
                time.sleep(float(self.listeners[index].get("delay", 0)))
                try:
                    conn.sendall(self.answers.get(name.decode("utf-8", "replace"), self.default))
                except OSError:
                    pass

    def run(self, max_seconds):
        for index, s in enumerate(self.sockets):
            threading.Thread(target=self.serve, args=(index, s), daemon=True).start()
        emit("listening", port=self.port, hosts=[l["host"] for l in self.listeners])
        time.sleep(max_seconds)
        emit("exit", reason="max-seconds")


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Lookup_Server, argv)


if __name__ == "__main__":
    sys.exit(main())
