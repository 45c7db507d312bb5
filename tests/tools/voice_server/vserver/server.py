"""The UDP loop of the test voice server and its control interface.

Events leave as JSON lines on the event stream (standard output), each with "t", the milliseconds since the
server started. Control commands arrive as JSON lines on standard input (see README.md for the list). The
server serves one session per client address; control commands act on the newest session.
"""

import json
import os
import selectors
import signal
import socket
import sys
import threading
import time

from . import admin, command_text, demo, faults, filetransfer, handshake, homebase, httpft, init_exchange, packet, s3, \
    session, streams


class Voice_Server:
    def __init__(self, host="127.0.0.1", port=0, config=None, seed=0, max_seconds=30.0,
                 pre_handshake=packet.DEFAULT_PRE_HANDSHAKE, out=None, clock=time.monotonic):
        config = dict(config or {})
        self.clock = clock
        self.started = clock()
        self.out = out or sys.stdout
        self.max_seconds = max_seconds
        self.pre_handshake = bytes(pre_handshake)
        self.rng = init_exchange.make_rng(seed)
        self.puzzle_key = init_exchange.Puzzle_Key(rng=self.rng)
        self.init_settings = init_exchange.Init_Settings.from_json(config.get("init"))
        self.session_settings = session.Session_Settings.from_json(config.get("session"))
        self.handshake_settings = (handshake.Handshake_Settings.from_json(config["handshake"])
                                   if config.get("handshake") is not None else None)
        self.faults = faults.Fault_Injector(config.get("faults", ()), config.get("fault_seed", seed))
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.setblocking(False)
        self.host = host
        self.port = self.sock.getsockname()[1]
        self.emit_lock = threading.Lock()
        self.files = None
        if config.get("filetransfer") is not None:
            self.files = filetransfer.File_Service(filetransfer.File_Transfer_Settings.from_json(config["filetransfer"]),
                                                   host, self.emit, self.rng)
        self.admin = admin.Admin_Side(config["admin"]) if config.get("admin") is not None else None
        self.homebase = homebase.Homebase_Side(config["homebase"]) if config.get("homebase") is not None else None
        self.demo = demo.Demo(config["demo"], self.emit) if config.get("demo") is not None else None
        self.httpft = httpft.Httpft_Side(config["httpft"], self.emit) if config.get("httpft") is not None else None
        self.s3 = s3.S3_Side(config["s3"], self.emit) if config.get("s3") is not None else None
        self.streams = (streams.Streams_Side(config["streams"], self.emit, self._deliver_to_client,
                                             lambda: [each.client_id for each in self.sessions.values()])
                        if config.get("streams") is not None else None)
        if self.streams and self.streams.shared_channel is not None and self.admin:
            # The clients see each other: what one does on the administration side reaches the others, and they
            # are shown where it put them.
            self.admin.share(self._deliver_to_client)
            self.streams.channel_of = self.admin.channel_of
        self._add_side_values()
        self.sessions = {}
        self.current = None
        self.initserver_hold = False  # see cmd_initserver_hold
        self.last_in_address = None  # where held incoming datagrams are taken to come from
        self.running = True

    # --- time and events ---

    def now_ms(self):
        return int((self.clock() - self.started) * 1000)

    def emit(self, event):
        """Writes one event line; the file-transfer connections report from threads of their own."""
        event = dict(event)
        event.setdefault("t", self.now_ms())
        with self.emit_lock:
            self.out.write(json.dumps(event, sort_keys=False) + "\n")
            self.out.flush()

    # --- datagrams ---

    def _transmit(self, address, datagram):
        delivered, action = self.faults.pass_datagram(bytes(datagram), "out", self.now_ms())
        if action:
            self._report_fault(action, "out", datagram)
        for item in delivered:
            self._sendto(item, address)

    def _sendto(self, datagram, address):
        try:
            self.sock.sendto(datagram, address)
        except OSError as error:
            self.emit({"event": "send_failed", "reason": str(error)})

    def _report_fault(self, action, direction, datagram):
        info = faults.Datagram_Info(datagram, direction)
        event = {"event": "fault", "action": action, "direction": direction,
                 "type": packet.type_name(info.ptype) if info.ptype is not None else None, "id": info.packet_id}
        if info.step is not None:
            event["step"] = info.step
        self.emit(event)

    def _session_for(self, address, datagram):
        found = self.sessions.get(address)
        is_init = len(datagram) >= 13 and datagram[12] & 0x0F == packet.INIT1
        # A client that connects again from the same address (its handler keeps its socket) starts afresh: the
        # first INIT step (0) to a session whose INIT is done begins a new session in its place.
        restarting = is_init and len(datagram) > 17 and datagram[17] == 0 and found and found.init.done
        if found and not restarting:
            return found
        if found:
            del self.sessions[address]
            self.emit({"event": "session_replaced", "address": list(address[:2])})
            if self.streams:
                self.streams.client_left(found.client_id)
            if self.admin:
                self.admin.client_left(found.client_id)
        if not is_init and self.sessions:
            # A known client whose address changed: by its client id, else the newest session.
            client_id = int.from_bytes(datagram[10:12], "big") if len(datagram) >= 12 else 0
            moved = next((s for s in self.sessions.values() if client_id and s.client_id == client_id),
                         self.current)
            old = moved.address
            del self.sessions[old]
            moved.address = address
            self.sessions[address] = moved
            self.emit({"event": "address_changed", "from": list(old[:2]), "to": list(address[:2])})
            return moved
        created = session.Session(address, self.session_settings, self.init_settings, self.puzzle_key, self.rng,
                                  self.pre_handshake, self.emit,
                                  lambda datagram: self._transmit(created.address, datagram),
                                  self.handshake_settings,
                                  (lambda text: self._command_hook(text, created))
                                  if self.files or self.admin or self.homebase or self.demo or self.httpft or self.s3
                                  or self.streams else None,
                                  (lambda nickname: self._place(created, nickname))
                                  if self.streams and self.streams.shared_channel else None,
                                  (lambda params, texts, client_id: self.admin.place(params, texts, client_id))
                                  if self.admin else None)
        created.hold_initserver = self.initserver_hold
        if self.streams and self.streams.shared_channel:
            created.account_data_hook = lambda published: self.streams.account_data(created.client_id, published)
        self.sessions[address] = created
        self.current = created
        self.emit({"event": "session", "address": list(address[:2])})
        return created

    def _place(self, created, nickname):
        """The shared channel's placement of a client whose handshake is done; the session is known by the id it
        got from then on, also before the client's packets carry it."""
        client_id, nickname, present = self.streams.place_client(created, nickname)
        created.client_id = int(client_id)
        return client_id, nickname, present

    def _deliver(self, datagram, address):
        target = self._session_for(address, datagram)
        self.current = target
        target.receive(datagram, self.now_ms())

    def _read_socket(self):
        while True:
            try:
                datagram, address = self.sock.recvfrom(65536)
            except (BlockingIOError, InterruptedError):
                return
            delivered, action = self.faults.pass_datagram(datagram, "in", self.now_ms())
            if action:
                self._report_fault(action, "in", datagram)
            self.last_in_address = address
            for item in delivered:
                self._deliver(item, address)

    def _release_held(self):
        now = self.now_ms()
        for datagram in self.faults.release("in", now):
            if self.last_in_address:
                self._deliver(datagram, self.last_in_address)
        for datagram in self.faults.release("out", now):
            if self.current:
                self._sendto(datagram, self.current.address)

    # --- control ---

    def control(self, line):
        """Runs one control line (a JSON object with "cmd"); reports errors as events, never raises."""
        line = line.strip()
        if not line:
            return
        try:
            request = json.loads(line)
            name = request.get("cmd")
            handler = getattr(self, "cmd_" + str(name), None)
            if handler is None:
                raise ValueError("unknown control command %r" % name)
            result = handler(request)
            reply = {"event": "done", "cmd": name}
            if request.get("tag") is not None:
                reply["tag"] = request["tag"]
            if result:
                reply.update(result)
            self.emit(reply)
        except Exception as error:  # a bad control line is reported, the server keeps running
            self.emit({"event": "control_error", "line": line[:200], "reason": "%s: %s" % (type(error).__name__,
                                                                                          error)})

    def _need_session(self):
        if self.current is None:
            raise ValueError("no client has sent anything yet")
        return self.current

    def cmd_send(self, request):
        """Sends "text" as it stands, "text_hex" as its bytes (which need not be UTF-8), or the command built from
        "word" and "groups" with this server's escaping."""
        target = self._need_session()
        ptype = packet.type_value(request.get("type", "COMMAND"))
        if "text_hex" in request:
            text = bytes.fromhex(request["text_hex"])
        elif "text" in request:
            text = request["text"]
        else:
            text = command_text.build_groups(request["word"], request.get("groups", []))
        ids = []
        for _ in range(int(request.get("repeat", 1))):
            ids += target.send_command(text, ptype, request.get("compress"), self.now_ms())
        return {"ids": ids, "text": text if isinstance(text, str) else text.decode("utf-8", "replace")}

    def cmd_send_many(self, request):
        target = self._need_session()
        ptype = packet.type_value(request.get("type", "COMMAND"))
        prefix = request.get("prefix", "testcommand")
        for index in range(int(request["count"])):
            target.send_command("%s n=%d" % (prefix, index), ptype, request.get("compress"), self.now_ms())
        return {"count": int(request["count"])}

    def cmd_send_packet(self, request):
        pid, gen = self._need_session().send_crafted(request)
        return {"id": pid, "generation": gen}

    def cmd_send_voice(self, request):
        pid, voice_id = self._need_session().send_voice(request)
        return {"id": pid, "voice_id": voice_id}

    def cmd_send_raw(self, request):
        target = self._need_session()
        target.send(bytes.fromhex(request["hex"]))
        return None

    def cmd_send_init(self, request):
        """An INIT reply made by the scripting: "restart", or "error" with a code and step."""
        target = self._need_session()
        kind = request.get("kind", "restart")
        if kind == "restart":
            target.send(init_exchange.restart_packet())
        elif kind == "error":
            target.send(init_exchange.error_packet(int(request.get("step", 1)), int(request["code"])))
        else:
            raise ValueError("unknown INIT reply %r" % kind)
        return None

    def cmd_handshake(self, request):
        """Replaces the handshake settings for later sessions (and for the current one before its reply)."""
        self.handshake_settings = handshake.Handshake_Settings.from_json(request.get("settings", {}))
        self._add_side_values()
        for each in self.sessions.values():
            each.handshake_settings = self.handshake_settings
        return None

    def cmd_initserver_hold(self, request):
        """"on" (default true): later clientinits are taken but not answered with initserver, the connection
        left coming up; false releases the ones held and answers the next at once."""
        self.initserver_hold = bool(request.get("on", True))
        released = 0
        for each in self.sessions.values():
            if self.initserver_hold:
                each.hold_initserver = True
                if each.handshake is not None and not each.handshake.done:
                    each.handshake.hold = True
            elif each.release_initserver(self.now_ms()):
                released += 1
        return {"released": released}

    def cmd_mark(self, request):
        """Nothing: its "done" tells a reader that every event before it has been read."""
        return None

    def cmd_ping(self, request):
        return {"id": self._need_session().send_ping()}

    def cmd_faults(self, request):
        self.faults.set_rules(request.get("rules", ()), request.get("seed", 0))
        return None

    def cmd_init(self, request):
        self.init_settings = init_exchange.Init_Settings.from_json(request.get("settings"))
        for each in self.sessions.values():
            each.init.settings = self.init_settings
        return None

    def cmd_session(self, request):
        self.session_settings.update(request.get("settings", {}))
        for each in self.sessions.values():
            each.sender.window = self.session_settings.window
            each.sender.mtu = self.session_settings.mtu
        return None

    def cmd_keys(self, request):
        """Completes the current session's crypto: from "iv_hex" and "signature_hex", or by the ephemeral-key
        rule from "secret_hex", "alpha_hash_hex" and "beta_hex"; "cipher" may choose the cipher too."""
        target = self._need_session()
        if "cipher" in request:
            target.crypto.set_cipher(int(request["cipher"]))
        if "secret_hex" in request:
            target.crypto.install_mode3(bytes.fromhex(request["secret_hex"]),
                                        bytes.fromhex(request["alpha_hash_hex"]), bytes.fromhex(request["beta_hex"]))
        else:
            target.crypto.install(bytes.fromhex(request["iv_hex"]), bytes.fromhex(request["signature_hex"]))
        return {"signature_hex": target.crypto.dummy_signature.hex()}

    def cmd_status(self, request):
        return {"port": self.port, "sessions": [s.status() for s in self.sessions.values()],
                "current": self.current.status() if self.current else None, "faults": self.faults.summary()}

    def _need_files(self):
        if self.files is None:
            raise ValueError("the server runs without a filetransfer config")
        return self.files

    def _command_hook(self, text, source=None):
        """The stream side's answer to a command of the session `source`, else the file side's, else the
        administration side's, else the homebase side's, else the HTTPS file side's, else the object-store side's,
        else the demo's (None: none has one)."""
        if self.httpft and source is not None and source.handshake is not None:
            # Tokens and the file service's paths name the server as this client does.
            self.httpft.follow_server_key(source.handshake.omega)
        if self.streams:
            # The stream side knows its clients by the id their packets carry.
            answer = self.streams.handle(text, source.client_id if source is not None else 0)
            if answer is not None:
                return answer
        sender = source.client_id if source is not None else None
        for side in (self.files, self.admin, self.homebase, self.httpft, self.s3, self.demo):
            if not side:
                continue
            answer = side.handle(text, sender) if side is self.admin else side.handle(text)
            if answer is not None:
                return answer
        return None

    def _deliver_to_client(self, client_id, text):
        """A notification of the stream side to the client of that id (none connected: dropped)."""
        for each in list(self.sessions.values()):
            if str(each.client_id) == str(client_id):
                each.send_notification(text, self.now_ms())

    def _add_side_values(self):
        """The HTTPS file side's capability, domain and unique identifier, and the object-store side's capability, go
        into initserver unless it names them."""
        if self.handshake_settings is None or not isinstance(self.handshake_settings.initserver, dict):
            return
        for side in (self.httpft, self.s3):
            for key, value in (side.initserver_values().items() if side else ()):
                self.handshake_settings.initserver.setdefault(key, value)

    def cmd_httpft(self, request):
        if self.httpft is None:
            raise ValueError("the server runs without an httpft config")
        self.httpft.set(request)
        answer = self.httpft.status()
        if request.get("token"):
            wanted = request["token"]
            answer["token"] = self.httpft.make_token(wanted.get("channel", ""), int(wanted.get("kind", 0)))
        return answer

    def cmd_s3(self, request):
        if self.s3 is None:
            raise ValueError("the server runs without an s3 config")
        self.s3.set(request)
        answer = self.s3.status()
        if request.get("sign"):
            wanted = request["sign"]
            answer["url"] = self.s3.sign(str(wanted.get("channel", "")), wanted.get("key", ""), wanted.get("verb", "GET"),
                                         int(wanted.get("length", 0)))
        return answer

    def cmd_admin(self, request):
        if self.admin is None:
            raise ValueError("the server runs without an admin config")
        self.admin.set(request)
        return None

    def cmd_homebase(self, request):
        if self.homebase is None:
            raise ValueError("the server runs without a homebase config")
        self.homebase.set(request)
        return self.homebase.status()

    def cmd_ft(self, request):
        """Runs a file command text as if a client had sent it; answers the texts and the error answer."""
        texts, answer = self._need_files().handle(request["text"]) or ([], {"id": 256, "msg": "command not found"})
        return {"texts": texts, "answer": answer or {"id": 0, "msg": "ok"}}

    def cmd_ft_faults(self, request):
        self._need_files().set_faults(request.get("rules", ()))
        return None

    def cmd_ft_throttle(self, request):
        return {"changed": self._need_files().set_throttle(request.get("match", "*"), request.get("throttle", 0))}

    def cmd_ft_status(self, request):
        files = self._need_files()
        return {"transfers": files.status(), "ports": {k: v for k, v in files.ports().items()},
                "second_host": files.second_host}

    def cmd_forget(self, request):
        self.sessions.clear()
        self.current = None
        return None

    def cmd_quit(self, request):
        self.running = False
        return None

    # --- the loop ---

    def run(self, control_fd=None):
        """Serves until "quit", SIGTERM or the time limit; returns the exit reason."""
        selector = selectors.DefaultSelector()
        selector.register(self.sock, selectors.EVENT_READ, "udp")
        pending = b""
        if control_fd is not None:
            os.set_blocking(control_fd, False)
            selector.register(control_fd, selectors.EVENT_READ, "control")
        stop = {"reason": None}

        def on_term(signum, frame):
            stop["reason"] = "signal"
        previous = signal.signal(signal.SIGTERM, on_term)
        listening = {"event": "listening", "host": self.host, "port": self.port, "pid": os.getpid()}
        if self.httpft:
            listening["httpft"] = self.httpft.status()
        if self.s3:
            listening["s3"] = self.s3.status()
        self.emit(listening)
        reason = "quit"
        try:
            while self.running:
                if stop["reason"]:
                    reason = stop["reason"]
                    break
                if self.clock() - self.started >= self.max_seconds:
                    reason = "max-seconds"
                    break
                for key, _ in selector.select(timeout=0.005):
                    if key.data == "udp":
                        self._read_socket()
                        continue
                    try:
                        chunk = os.read(control_fd, 65536)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        selector.unregister(control_fd)
                        control_fd = None
                        continue
                    pending += chunk
                    while b"\n" in pending:
                        line, pending = pending.split(b"\n", 1)
                        self.control(line.decode("utf-8", "replace"))
                self._release_held()
                now = self.now_ms()
                if self.demo:
                    self.demo.tick(list(self.sessions.values()), now)
                if self.streams:
                    self.streams.poll()
                for each in list(self.sessions.values()):
                    each.tick(now)
        finally:
            signal.signal(signal.SIGTERM, previous)
            selector.close()
            if self.files:
                self.files.close()
            if self.httpft:
                self.httpft.close()
            if self.s3:
                self.s3.close()
            if self.streams:
                self.streams.close()
            self.emit({"event": "exit", "reason": reason})
            self.sock.close()
        return reason
