"""The stream side of the test voice server (config "streams"): screen and camera streams set up, changed, joined,
negotiated and torn down between the clients of the server, who all count as one channel. Every client is known
by the client id its packets carry.

- "setupstream" gets the next stream id ("s1", "s2", ...): "notifystreamstarted" with that id and the command's
  return code to the owner, and without the return code to every other client.
- "updatestream" (the owner only) "notifystreamupdated" with the settings it names; "stopstream" (the owner only)
  "notifystreamstopped" with its reason; both to every client, the return code to the owner alone.
- "removeclientfromstream": with "clid" the owner removes that viewer, without it the sender leaves;
  "notifystreamclientleft" naming the viewer goes to the owner and the viewer.
- "joinstreamrequest" "notifyjoinstreamrequest" at the owner naming the sender; "respondjoinstreamrequest" (the
  owner) "notifyrespondjoinstreamrequest" at the viewer naming the owner, and on a yes the viewer joins:
  "notifystreamclientjoined" to both.
- "streamsignaling" is relayed to the client it names as "notifystreamsignaling" naming the sender, only between a
  stream's owner and another client: a text between two others is refused.
- "requeststreaminfo" answers the sender with "notifystreaminfo", a group per stream of the clients it lists, and
  its return code.
- An owner that moves ("clientmove" of itself) or leaves ("clientdisconnect", or its session replaced) ends its
  streams: "notifystreamstopped" reason=0 to every other client.
A command about a stream that does not exist, or by a client that may not give it, is answered with error 1538.
Every command word of this side and every notification it sends is logged as a "stream" event.

With "streamer" ({"client_id", "name", "max_seconds", "size", "picture", "stop_after_seconds",
"again_after_seconds"}) a scripted client of that id shares a stream from the start: a VP8 picture ("colour",
the default, 640x360 or "size" [width, height]; or "clock", 640x360, one that changes every frame) and a 440 Hz
Opus tone from an aiortc publisher (tests/tools/webrtc_peer/aiortc_peer.py, one child process per viewer,
stopped by pid). A viewer's "joinstreamrequest" is accepted at once with the publisher's offer; the viewer's
"answer" and "iceCandidate" signalling reach the publisher, and leaving ends it.
With "stop_after_seconds" the streamer stops its stream that long after its first viewer began watching, as a
person ends a share ("notifystreamstopped" reason=0 to every client, the publishers stopped); with
"again_after_seconds" it shares a new one ("notifystreamstarted" to every client) that long after.

With "relay_ms" (n) the side relays as slowly as a busy server may: what it relays from one client to others
leaves one notification at a time, in order, each at least n ms after the one before it and after the command
that caused it (sent from poll); what answers a client's own command goes at once, before the command's answer.

With "path" ({"one_way_ms", "loss", "seed"}) the stream connections between clients go through a lossy relay
(lossy_path.py): the candidates their signalling and offers carry are rewritten to it. Each second poll logs its
figures while they change ("path" events: "carried", "lost").
"""

import collections
import json
import os
import queue
import subprocess
import sys
import threading
import time

from . import command_text, lossy_path

PEER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "webrtc_peer", "aiortc_peer.py")

INVALID_STREAM = {"id": 1538, "msg": "invalid parameter"}

WORDS = ("setupstream", "updatestream", "stopstream", "removeclientfromstream", "joinstreamrequest",
         "respondjoinstreamrequest", "streamsignaling", "requeststreaminfo")

# The settings of a stream as "setupstream" and "updatestream" name them, and as the notifications name them.
SETTINGS = (("name", "name"), ("type", "type"), ("accessibility", "access"), ("mode", "mode"),
            ("bitrate", "bitrate"), ("viewer_limit", "viewer_limit"), ("audio", "audio"))


class Stream:
    def __init__(self, stream_id, owner, settings):
        self.id = stream_id
        self.owner = owner
        self.settings = settings  # notification key -> value
        self.viewers = set()


class Scripted_Peer:
    """One aiortc publisher for one viewer; its output lines are queued by a thread of its own and acted on by the
    server's loop (poll)."""

    def __init__(self, viewer, max_seconds, lines, picture="colour", size=(640, 360)):
        self.viewer = viewer
        self.process = subprocess.Popen([sys.executable, PEER_SCRIPT, "--mode", "publisher", "--role", "offerer",
                                         "--max-seconds", str(max_seconds), "--picture", picture,
                                         "--size", "%dx%d" % tuple(size)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.reader = threading.Thread(target=self._read, args=(lines,), daemon=True)
        self.reader.start()

    def _read(self, lines):
        for line in self.process.stdout:
            lines.put((self.viewer, line))

    def write(self, message):
        try:
            self.process.stdin.write(json.dumps(message) + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def stop(self):
        self.write({"type": "bye"})
        try:
            self.process.wait(timeout=3)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=3)
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass


class Streams_Side:
    KNOWN = ("streamer", "shared_channel", "relay_ms", "path")

    def __init__(self, settings, emit, deliver, clients):
        """`deliver(client_id, text)` sends a notification to the client of that id; `clients()` lists the ids of
        the connected clients."""
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown streams settings: %s" % ", ".join(sorted(unknown)))
        self.emit = emit
        self.clients = clients
        # With "relay_ms" notifications wait in `relayed` (due time, client, text) until poll sends them.
        self.relay_seconds = float(settings.get("relay_ms", 0)) / 1000
        self.relayed = collections.deque()
        self.relay_last = None  # when the last relayed notification was due
        self.path = lossy_path.Lossy_Path(settings["path"]) if settings.get("path") is not None else None
        self.path_told = (None, 0.0)  # the figures last logged, and when
        self.deliver = deliver if self.relay_seconds <= 0 else self._relay_later
        self.deliver_now = deliver
        self.sender = None  # the client whose command is being handled
        self.streams = {}
        self.next_id = 1
        self.peers = {}  # viewer client id -> Scripted_Peer
        self.peer_lines = queue.Queue()
        self.streamer = None
        # With "shared_channel" ({"channel": id, "first_client_id": n}) every client gets an id of its own and
        # sees the others in that channel.
        self.shared_channel = settings.get("shared_channel")
        self.placed = {}  # client id -> nickname, in arrival order
        self.account = {}  # client id -> the account properties it published (name -> value), in their order
        # The channel a placed client is in now (None: the shared channel), where another side moves clients.
        self.channel_of = lambda client_id: None
        if self.shared_channel is not None:
            self.shared_channel = dict(self.shared_channel)
            self.next_client_id = int(self.shared_channel.get("first_client_id", 2))
        self.stop_at = None     # when the streamer stops its stream (monotonic seconds)
        self.again_at = None    # when it shares again
        self.stop_after = self.again_after = None
        if settings.get("streamer") is not None:
            streamer = dict(settings["streamer"])
            unknown = set(streamer) - {"client_id", "name", "max_seconds", "size", "picture", "stop_after_seconds",
                                       "again_after_seconds"}
            if unknown:
                raise ValueError("unknown streamer settings: %s" % ", ".join(sorted(unknown)))
            self.streamer = str(streamer.get("client_id", 50))
            self.streamer_seconds = float(streamer.get("max_seconds", 60))
            self.streamer_name = str(streamer.get("name", "Pattern"))
            self.streamer_picture = str(streamer.get("picture", "colour"))
            self.streamer_size = tuple(int(n) for n in streamer.get("size", (640, 360)))
            self.stop_after = streamer.get("stop_after_seconds")
            self.again_after = streamer.get("again_after_seconds")
            self._streamer_shares(announce=False)

    # --- commands ---

    def handle(self, text, client_id):
        """(texts to the sender, error answer or None) for a command of this side; None for any other command
        (a move or disconnect of an owner ends its streams and is left to the other sides)."""
        word, groups = command_text.parse(text)
        client_id = str(client_id)
        if word in ("clientmove", "clientdisconnect"):
            self.emit({"event": "stream", "word": word, "client": client_id})
            if word == "clientdisconnect":
                self.client_left(client_id)
                return None
            for each in [client_id if g.get("clid") in (None, "0") else g.get("clid") for g in groups]:
                self.end_streams_of(each)
            return None
        if word not in WORDS:
            return None
        params = groups[0] if groups else {}
        return_code = command_text.last_value(text, "return_code")
        self.emit({"event": "stream", "word": word, "client": client_id,
                   "params": {k: v for k, v in params.items() if k != "return_code"}})
        handler = getattr(self, "_" + word)
        self.sender = client_id
        try:
            answer = handler(params, groups, client_id, return_code)
        finally:
            self.sender = None
        return answer if answer is not None else ([], None)

    def _setupstream(self, params, groups, sender, return_code):
        stream_id = "s%d" % self.next_id
        self.next_id += 1
        settings = {note: params.get(key) or "0" for key, note in SETTINGS}
        settings["name"] = params.get("name") or ""
        stream = self.streams[stream_id] = Stream(stream_id, sender, settings)
        started = [("clid", sender), ("id", stream_id)] + list(settings.items())
        self._to_all("notifystreamstarted", started, sender, return_code)
        return [], None

    def _updatestream(self, params, groups, sender, return_code):
        stream = self._owned(params, sender)
        if stream is None:
            return [], INVALID_STREAM
        changed = [(note, params[key]) for key, note in SETTINGS if params.get(key) is not None]
        stream.settings.update(changed)
        self._to_all("notifystreamupdated", [("clid", sender), ("id", stream.id)] + changed, sender, return_code)
        return [], None

    def _stopstream(self, params, groups, sender, return_code):
        stream = self._owned(params, sender)
        if stream is None:
            return [], INVALID_STREAM
        del self.streams[stream.id]
        self._to_all("notifystreamstopped", [("clid", sender), ("id", stream.id), ("reason", params.get("reason") or "0")],
                     sender, return_code)
        return [], None

    def _removeclientfromstream(self, params, groups, sender, return_code):
        stream = self.streams.get(params.get("id"))
        if stream is None:
            return [], INVALID_STREAM
        viewer = params.get("clid") or sender
        if viewer != sender and stream.owner != sender:
            return [], INVALID_STREAM
        stream.viewers.discard(viewer)
        if stream.owner == self.streamer:
            self._stop_peer(viewer)
        left = [("clid", viewer), ("id", stream.id), ("reason", params.get("reason") or "0")]
        for target in sorted({stream.owner, viewer}):
            self._send(target, "notifystreamclientleft", left, return_code if target == sender else None)
        return [], None

    def _joinstreamrequest(self, params, groups, sender, return_code):
        stream = self.streams.get(params.get("id"))
        if stream is None or stream.owner == sender:
            return [], INVALID_STREAM
        if stream.owner == self.streamer:
            self._stop_peer(sender)
            if params.get("is_remove") != "1":
                self.peers[sender] = Scripted_Peer(sender, self.streamer_seconds, self.peer_lines,
                                                   self.streamer_picture, self.streamer_size)
                self.emit({"event": "streamer_peer", "viewer": sender, "pid": self.peers[sender].process.pid})
            return [], None
        self._send(stream.owner, "notifyjoinstreamrequest",
                   [("clid", sender), ("id", stream.id), ("msg", params.get("msg") or ""),
                    ("is_remove", params.get("is_remove") or "0")])
        return [], None

    def _respondjoinstreamrequest(self, params, groups, sender, return_code):
        stream = self._owned(params, sender)
        viewer = params.get("clid")
        if stream is None or not viewer:
            return [], INVALID_STREAM
        decision = params.get("decision") == "1"
        offer = params.get("offer") or ""
        if self.path is not None and offer:
            offer = self.path.route_description(sender, offer)
        self._send(viewer, "notifyrespondjoinstreamrequest",
                   [("clid", sender), ("id", stream.id), ("msg", params.get("msg") or ""),
                    ("offer", offer), ("decision", "1" if decision else "0")])
        if decision:
            stream.viewers.add(viewer)
            for target in sorted({stream.owner, viewer}):
                self._send(target, "notifystreamclientjoined", [("clid", viewer), ("id", stream.id)])
        return [], None

    def _streamsignaling(self, params, groups, sender, return_code):
        stream = self.streams.get(params.get("id"))
        target = params.get("clid")
        if stream is None or not target or target == sender or stream.owner not in (sender, target):
            return [], INVALID_STREAM
        if target == self.streamer:
            self._to_peer(sender, params.get("json") or "")
            return [], None
        text = params.get("json") or ""
        if self.path is not None:
            text = self.path.route_text(sender, text)
            if text is None:
                self.emit({"event": "path_candidate_dropped", "client": sender})
                return [], None
        self._send(target, "notifystreamsignaling", [("clid", sender), ("id", stream.id), ("json", text)])
        return [], None

    def _requeststreaminfo(self, params, groups, sender, return_code):
        wanted = [g.get("clid") for g in groups if g.get("clid")]
        info = []
        for stream in self.streams.values():
            if stream.owner in wanted:
                s = stream.settings
                info.append([("clid", stream.owner), ("id", stream.id), ("name", s["name"]), ("type", s["type"]),
                             ("accessibility", s["access"]), ("mode", s["mode"]), ("viewer", str(len(stream.viewers))),
                             ("bitrate", s["bitrate"]), ("viewer_limit", s["viewer_limit"]), ("audio", s["audio"])])
        if return_code is not None:
            if info:
                info[-1].append(("return_code", return_code))
            else:
                info.append([("return_code", return_code)])
        text = command_text.build_groups("notifystreaminfo", info)
        self._log_sent(sender, text)
        return [text], None

    # --- the scripted streamer ---

    def _streamer_shares(self, announce=True):
        """A new stream of the streamer's; with `announce` the clients already there hear of it."""
        stream_id = "s%d" % self.next_id
        self.next_id += 1
        stream = self.streams[stream_id] = Stream(stream_id, self.streamer, {
            "name": self.streamer_name, "type": "2", "access": "0", "mode": "0",
            "bitrate": "1000000", "viewer_limit": "0", "audio": "1"})
        self.stop_at = None
        started = [("clid", self.streamer), ("id", stream_id)] + list(stream.settings.items())
        for target in self._others(self.streamer) if announce else ():
            self._send(target, "notifystreamstarted", started)
        self.emit({"event": "streamer_shares", "id": stream_id})

    def _streamer_timers(self, now):
        if self.stop_at is not None and now >= self.stop_at:
            self.stop_at = None
            self.end_streams_of(self.streamer)
            self.emit({"event": "streamer_stopped"})
            if self.again_after is not None:
                self.again_at = now + float(self.again_after)
        if self.again_at is not None and now >= self.again_at:
            self.again_at = None
            self._streamer_shares()

    def poll(self):
        """Sends the relayed notifications that are due; acts on what the publishers said since the last call (an
        offer accepts the viewer's join request) and on the streamer's own times."""
        now = time.monotonic()
        while self.relayed and self.relayed[0][0] <= now:
            _, target, text = self.relayed.popleft()
            self.deliver_now(target, text)
        if self.streamer is not None:
            self._streamer_timers(now)
        if self.path is not None and now - self.path_told[1] >= 1:
            figures = self.path.figures()
            if figures != self.path_told[0]:
                self.emit(dict(figures, event="path"))
            self.path_told = (figures, now)
        while True:
            try:
                viewer, line = self.peer_lines.get_nowait()
            except queue.Empty:
                return
            try:
                message = json.loads(line)
            except ValueError:
                continue
            stream = next((s for s in self.streams.values() if s.owner == self.streamer), None)
            if message.get("type") == "state":
                self.emit({"event": "streamer_peer_state", "viewer": viewer, "state": message.get("state")})
            if message.get("type") != "offer" or stream is None or viewer not in self.peers:
                continue
            self._send(viewer, "notifyrespondjoinstreamrequest",
                       [("clid", self.streamer), ("id", stream.id), ("msg", ""), ("offer", message["sdp"]),
                        ("decision", "1")])
            stream.viewers.add(viewer)
            self._send(viewer, "notifystreamclientjoined", [("clid", viewer), ("id", stream.id)])
            if self.stop_after is not None and self.stop_at is None:
                self.stop_at = time.monotonic() + float(self.stop_after)

    def _to_peer(self, viewer, text):
        """The viewer's signalling text {"cmd", "args"} for its publisher."""
        peer = self.peers.get(viewer)
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        if peer is None or not isinstance(message, dict):
            self.emit({"event": "streamer_signaling_dropped", "viewer": viewer})
            return
        args = message.get("args") if isinstance(message.get("args"), dict) else {}
        if message.get("cmd") == "answer":
            peer.write({"type": "answer", "sdp": args.get("answer", "")})
        elif message.get("cmd") == "iceCandidate":
            peer.write({"type": "candidate", "candidate": args.get("sdp", ""), "sdpMid": args.get("mid"),
                        "sdpMLineIndex": args.get("mLine")})

    def _stop_peer(self, viewer):
        peer = self.peers.pop(viewer, None)
        if peer is not None:
            peer.stop()

    def _stop_peers(self):
        for viewer in list(self.peers):
            self._stop_peer(viewer)

    def close(self):
        self._stop_peers()
        if self.path is not None:
            self.path.close()
            self.path = None

    # --- clients in the shared channel ---

    def place_client(self, session, nickname):
        """(the new client's id, its nickname, the enter views of the clients already there) for a client whose
        handshake is done; the others see it enter. A nickname already in use gets the client id appended, as a
        server renames a second client of the same name."""
        client_id = str(self.next_client_id)
        self.next_client_id += 1
        if nickname in self.placed.values():
            nickname += client_id
        channel = str(self.shared_channel.get("channel", 1))
        enter = lambda cid, name: command_text.build("notifycliententerview", [
            ("cfid", "0"), ("ctid", self.channel_of(cid) or channel), ("reasonid", "0"), ("clid", cid),
            ("client_nickname", name), ("client_unique_identifier", "client%s=" % cid)] +
            list(self.account.get(cid, {}).items()))
        present = [enter(cid, name) for cid, name in self.placed.items()]
        for other in self.placed:
            self.deliver(other, enter(client_id, nickname))
        self.placed[client_id] = nickname
        self.emit({"event": "stream_client", "client": client_id, "nickname": nickname})
        return client_id, nickname, present

    def account_data(self, client_id, published):
        """A client's "updatemyvldata" (`published`, the event identity_data reads from it) becomes its properties
        as a server announces them: its shown badges' ids ("client_signed_badges", comma-separated, in the order
        sent) and its avatar's images ("client_myvelmora_avatar", "state,image" entries separated by ";"). Each
        client of the shared channel, itself among them, gets "notifyclientupdated"; clients that come later see
        them in its enter view. A value the command left out stays as it was, a bare one empties it, and one that
        does not parse is not taken."""
        client_id = str(client_id)
        if client_id not in self.placed:
            return
        changed = []
        if published.get("signed_badges") is not None:
            changed.append(("client_signed_badges", ",".join(b["uuid"] for b in published["signed_badges"])))
        if published.get("avatar") is not None:
            changed.append(("client_myvelmora_avatar",
                            ";".join("%d,%s" % (state, name) for state, name in published["avatar"])))
        if not changed:
            return
        self.account.setdefault(client_id, {}).update(changed)
        updated = command_text.build("notifyclientupdated", [("clid", client_id)] + changed)
        for each in self.placed:
            self.deliver(each, updated)

    def client_left(self, client_id):
        """A client that disconnected or connected again: its streams end and the others see it leave."""
        client_id = str(client_id)
        self.account.pop(client_id, None)
        self.end_streams_of(client_id)
        if self.placed.pop(client_id, None) is None:
            return
        left = command_text.build("notifyclientleftview", [
            ("cfid", self.channel_of(client_id) or str(self.shared_channel.get("channel", 1))), ("ctid", "0"), ("reasonid", "8"),
            ("reasonmsg", "left"), ("clid", client_id)])
        for other in self.placed:
            self.deliver(other, left)

    # --- owners leaving ---

    def end_streams_of(self, owner):
        """Ends the streams of a client that moved or left: "notifystreamstopped" reason=0 to every other client;
        a viewer of the scripted streamer that leaves loses its publisher."""
        owner = str(owner)
        self._stop_peer(owner)
        if owner == self.streamer:
            self._stop_peers()
        for stream in [s for s in self.streams.values() if s.owner == owner]:
            del self.streams[stream.id]
            stopped = command_text.build("notifystreamstopped", [("clid", owner), ("id", stream.id), ("reason", "0")])
            for target in self._others(owner):
                self._log_sent(target, stopped)
                self.deliver(target, stopped)

    # --- helpers ---

    def _relay_later(self, target, text):
        now = time.monotonic()
        due = max(now, self.relay_last if self.relay_last is not None else now) + self.relay_seconds
        self.relay_last = due
        self.relayed.append((due, target, text))

    def _owned(self, params, sender):
        stream = self.streams.get(params.get("id"))
        return stream if stream is not None and stream.owner == sender else None

    def _others(self, client):
        return [c for c in (str(c) for c in self.clients()) if c != client]

    def _to_all(self, word, params, sender, return_code):
        self._send(sender, word, params, return_code)
        for target in self._others(sender):
            self._send(target, word, params)

    def _send(self, target, word, params, return_code=None):
        if return_code is not None:
            params = list(params) + [("return_code", return_code)]
        text = command_text.build(word, params)
        self._log_sent(target, text)
        (self.deliver_now if str(target) == self.sender else self.deliver)(str(target), text)

    def _log_sent(self, target, text):
        self.emit({"event": "stream_sent", "client": str(target), "text": text})
