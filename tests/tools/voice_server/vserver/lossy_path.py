"""A lossy path between the clients of a stream (streams config "path": {"one_way_ms", "loss", "seed"}): the
loopback UDP candidates their stream signalling carries are rewritten to ports of a relay of ours, which carries
each datagram after one_way_ms and loses RTP packets (not STUN, DTLS or RTCP) with probability "loss" (a fixed
seed, so runs repeat). Candidates that are not UDP on 127.0.0.1 are dropped, so that no road goes around the
relay. The relay answers only what a client's announced address sends, from the port standing for that
address, and counts what it carried and lost."""

import json
import random
import select
import socket
import threading
import time
import heapq

KNOWN = ("one_way_ms", "loss", "seed")
MAX_TEXT = 1 << 20  # a signalling text larger than this is relayed unchanged (no candidate of ours in it)


def is_rtp(data):
    """RTP, not RTCP (RFC 5761's demultiplexing), not STUN (first byte 0-3) and not DTLS (20-63)."""
    return len(data) >= 12 and 128 <= data[0] <= 191 and not 192 <= data[1] <= 223


class Lossy_Path:
    def __init__(self, settings):
        settings = dict(settings or {})
        unknown = set(settings) - set(KNOWN)
        if unknown:
            raise ValueError("unknown path settings: %s" % ", ".join(sorted(unknown)))
        self.one_way = float(settings.get("one_way_ms", 0)) / 1000
        self.loss = float(settings.get("loss", 0))
        if not 0 <= self.loss < 1 or self.one_way < 0:
            raise ValueError("path: loss must lie in [0, 1) and one_way_ms be at least 0")
        self.random = random.Random(int(settings.get("seed", 1)))
        self.lock = threading.Lock()
        self.by_real = {}   # (ip, port) announced by a client -> (client, relay socket)
        self.by_fd = {}     # relay socket's fd -> (client, real address)
        self.held = []      # (due, order, from socket, to address, bytes)
        self.order = 0
        self.carried = 0
        self.lost = 0
        self.wake_r, self.wake_w = socket.socketpair()
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # --- the signalling ---

    def route_candidate(self, client, candidate):
        """The candidate ("candidate:..." or without the prefix) with the relay's port for its address; None when
        it is not UDP on 127.0.0.1."""
        prefixed = candidate.startswith("candidate:")
        fields = (candidate[len("candidate:"):] if prefixed else candidate).split()
        if len(fields) < 8 or fields[2].lower() != "udp" or fields[4] != "127.0.0.1":
            return None
        try:
            port = int(fields[5])
        except ValueError:
            return None
        if not 0 < port < 65536:
            return None
        real = ("127.0.0.1", port)
        with self.lock:
            known = self.by_real.get(real)
            if known is None:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 0))
                s.setblocking(False)
                for option in (socket.SO_RCVBUF, socket.SO_SNDBUF):
                    s.setsockopt(socket.SOL_SOCKET, option, 4 << 20)
                known = self.by_real[real] = (str(client), s)
                self.by_fd[s.fileno()] = (str(client), real)
        self.wake_w.send(b"x")
        fields[5] = str(known[1].getsockname()[1])
        return ("candidate:" if prefixed else "") + " ".join(fields)

    def route_description(self, client, sdp):
        lines = []
        for line in sdp.replace("\r\n", "\n").split("\n"):
            if line.startswith("a=candidate:"):
                routed = self.route_candidate(client, line[2:])
                if routed is None:
                    continue
                line = "a=" + routed
            lines.append(line)
        return "\r\n".join(lines)

    def route_text(self, client, text):
        """A stream signalling text ({"cmd", "args"}) from `client` with its candidates routed; None when it is a
        candidate that no road of the relay carries."""
        if len(text) > MAX_TEXT:
            return text
        try:
            message = json.loads(text)
        except ValueError:
            return text
        args = message.get("args") if isinstance(message, dict) else None
        if not isinstance(args, dict):
            return text
        for key, value in list(args.items()):
            if not isinstance(value, str):
                continue
            if value.startswith("candidate:"):
                routed = self.route_candidate(client, value)
                if routed is None:
                    return None
                args[key] = routed
            elif "a=candidate:" in value:
                args[key] = self.route_description(client, value)
        return json.dumps(message)

    # --- the datagrams ---

    def _run(self):
        while not self.stopped:
            with self.lock:
                sockets = [s for _, s in self.by_real.values()]
            timeout = max(0.0, self.held[0][0] - time.monotonic()) if self.held else None
            readable, _, _ = select.select([self.wake_r] + sockets, [], [], timeout)
            for s in readable:
                if s is self.wake_r:
                    self.wake_r.recv(4096)
                    continue
                self._take(s)
            now = time.monotonic()
            while self.held and self.held[0][0] <= now:
                _, _, out, to, data = heapq.heappop(self.held)
                try:
                    out.sendto(data, to)
                    self.carried += 1
                except OSError:
                    pass

    def _take(self, s):
        while True:
            try:
                data, source = s.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            with self.lock:
                target = self.by_fd.get(s.fileno())
                sender = self.by_real.get(source)
            # Only what a client's announced address sends is carried, to the other client's.
            if target is None or sender is None or sender[0] == target[0]:
                continue
            if self.loss and is_rtp(data) and self.random.random() < self.loss:
                self.lost += 1
                continue
            self.order += 1
            heapq.heappush(self.held, (time.monotonic() + self.one_way, self.order, sender[1], target[1], data))

    def figures(self):
        return {"carried": self.carried, "lost": self.lost}

    def close(self):
        self.stopped = True
        self.wake_w.send(b"x")
        self.thread.join(timeout=5)
        with self.lock:
            for _, s in self.by_real.values():
                s.close()
            self.by_real.clear()
            self.by_fd.clear()
        self.wake_r.close()
        self.wake_w.close()
