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
- "streamsignaling" is relayed to the client it names as "notifystreamsignaling" naming the sender.
- "requeststreaminfo" answers the sender with "notifystreaminfo", a group per stream of the clients it lists, and
  its return code.
- An owner that moves ("clientmove" of itself) or leaves ("clientdisconnect", or its session replaced) ends its
  streams: "notifystreamstopped" reason=0 to every other client.
A command about a stream that does not exist, or by a client that may not give it, is answered with error 1538.
Every command word of this side and every notification it sends is logged as a "stream" event."""

from . import command_text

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


class Streams_Side:
    KNOWN = ()

    def __init__(self, settings, emit, deliver, clients):
        """`deliver(client_id, text)` sends a notification to the client of that id; `clients()` lists the ids of
        the connected clients."""
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown streams settings: %s" % ", ".join(sorted(unknown)))
        self.emit = emit
        self.deliver = deliver
        self.clients = clients
        self.streams = {}
        self.next_id = 1

    # --- commands ---

    def handle(self, text, client_id):
        """(texts to the sender, error answer or None) for a command of this side; None for any other command
        (a move or disconnect of an owner ends its streams and is left to the other sides)."""
        word, groups = command_text.parse(text)
        client_id = str(client_id)
        if word in ("clientmove", "clientdisconnect"):
            moved = [client_id if g.get("clid") in (None, "0") else g.get("clid") for g in groups] if word == "clientmove" \
                else [client_id]
            self.emit({"event": "stream", "word": word, "client": client_id})
            for each in moved:
                self.end_streams_of(each)
            return None
        if word not in WORDS:
            return None
        params = groups[0] if groups else {}
        return_code = command_text.last_value(text, "return_code")
        self.emit({"event": "stream", "word": word, "client": client_id,
                   "params": {k: v for k, v in params.items() if k != "return_code"}})
        handler = getattr(self, "_" + word)
        answer = handler(params, groups, client_id, return_code)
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
        left = [("clid", viewer), ("id", stream.id), ("reason", params.get("reason") or "0")]
        for target in sorted({stream.owner, viewer}):
            self._send(target, "notifystreamclientleft", left, return_code if target == sender else None)
        return [], None

    def _joinstreamrequest(self, params, groups, sender, return_code):
        stream = self.streams.get(params.get("id"))
        if stream is None or stream.owner == sender:
            return [], INVALID_STREAM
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
        self._send(viewer, "notifyrespondjoinstreamrequest",
                   [("clid", sender), ("id", stream.id), ("msg", params.get("msg") or ""),
                    ("offer", params.get("offer") or ""), ("decision", "1" if decision else "0")])
        if decision:
            stream.viewers.add(viewer)
            for target in sorted({stream.owner, viewer}):
                self._send(target, "notifystreamclientjoined", [("clid", viewer), ("id", stream.id)])
        return [], None

    def _streamsignaling(self, params, groups, sender, return_code):
        stream = self.streams.get(params.get("id"))
        target = params.get("clid")
        if stream is None or not target:
            return [], INVALID_STREAM
        self._send(target, "notifystreamsignaling", [("clid", sender), ("id", stream.id), ("json", params.get("json") or "")])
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

    # --- owners leaving ---

    def end_streams_of(self, owner):
        """Ends the streams of a client that moved or left: "notifystreamstopped" reason=0 to every other client."""
        owner = str(owner)
        for stream in [s for s in self.streams.values() if s.owner == owner]:
            del self.streams[stream.id]
            stopped = command_text.build("notifystreamstopped", [("clid", owner), ("id", stream.id), ("reason", "0")])
            for target in self._others(owner):
                self._log_sent(target, stopped)
                self.deliver(target, stopped)

    # --- helpers ---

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
        self.deliver(str(target), text)

    def _log_sent(self, target, text):
        self.emit({"event": "stream_sent", "client": str(target), "text": text})
