"""One client as the server sees it: its INIT exchange, packet crypto, ids and generations, the command channel,
pings and pongs. Received datagrams come in through receive(); everything the session sends leaves through the
`send` callable and everything worth reporting through `emit` (one dict per event)."""

from . import command_text, commands, connection_info, handshake, identity_data, init_exchange, packet, voice


class Session_Settings:
    """Behaviour of the command channel.

    mtu: largest command datagram before splitting. window: command datagrams in flight (0: no limit). The
    default keeps a long command's burst within what a client's socket buffers by default (about 200 KiB, some
    150 datagrams on loopback): past that the kernel drops the rest, every resend round sends all of them again
    and gets only a buffer's worth through, so a long list would cost time quadratic in its length.
    resend: Resend_Policy arguments. unencrypted_control: send PING, PONG, ACK and ACK_LOW unencrypted.
    echo: send every received command back as it came. after_init: command texts sent once INIT finished.
    compress: compress commands that would need splitting. trace: report every accepted datagram.
    lose_acks: COMMAND ids whose first acknowledgement is treated as lost (decided after decryption, so it
    names the acknowledged command, whatever id the ACK packet itself has).
    """

    def __init__(self, mtu=500, window=64, resend=None, unencrypted_control=False, echo=False, after_init=(),
                 compress=False, trace=False, lose_acks=()):
        self.mtu = mtu
        self.window = window
        self.resend = dict(resend or {})
        self.unencrypted_control = unencrypted_control
        self.echo = echo
        self.after_init = list(after_init)
        self.compress = compress
        self.trace = trace
        self.lose_acks = list(lose_acks)

    @classmethod
    def from_json(cls, value):
        value = dict(value or {})
        known = ("mtu", "window", "resend", "unencrypted_control", "echo", "after_init", "compress", "trace",
                 "lose_acks")
        unknown = set(value) - set(known)
        if unknown:
            raise ValueError("unknown session settings: %s" % ", ".join(sorted(unknown)))
        return cls(**value)

    def update(self, value):
        for key, item in Session_Settings.from_json(value).__dict__.items():
            if key in value:
                setattr(self, key, item)


class Session:
    def __init__(self, address, settings, init_settings, puzzle_key, rng, pre_handshake, emit, send,
                 handshake_settings=None, command_hook=None, client_hook=None, place_hook=None):
        self.address = address
        self.command_hook = command_hook
        self.client_hook = client_hook
        self.place_hook = place_hook
        self.handshake_settings = handshake_settings
        self.handshake = None
        self.hold_initserver = False  # the server's "initserver_hold" switch, read as the handshake starts
        self.account_data_hook = None  # takes the "updatemyvldata" event: what the client publishes of its account
        self.settings = settings
        self.emit = emit
        self._send_datagram = send
        self.traffic = connection_info.Traffic_Counts()
        self.crypto = packet.Crypto_State(pre_handshake)
        self.ids = packet.Packet_Ids()
        self.generations = packet.Incoming_Generations()
        self.init = init_exchange.Init_Server(init_settings, puzzle_key, rng)
        self.sender = commands.Command_Sender(self.ids, self.crypto, commands.Resend_Policy(**settings.resend),
                                              settings.mtu, settings.window)
        self.receiver = commands.Command_Receiver(self.generations)
        self.client_id = 0
        self.voice_ids = {}  # the next voice id of each client the server relays voice from
        self.lost_acks = set()
        self.received_commands = 0
        self.sent_commands = 0

    def send(self, datagram):
        """Every datagram of this session leaves here, counted by kind (the type in the server header)."""
        if len(datagram) > 10:
            self.traffic.count("sent", datagram[10] & 0x0F, len(datagram))
        self._send_datagram(datagram)

    # --- receiving ---

    def receive(self, datagram, now):
        if len(datagram) > 12:
            self.traffic.count("received", datagram[12] & 0x0F, len(datagram))
        if len(datagram) >= 13 and datagram[12] & 0x0F == packet.INIT1:
            self._receive_init(datagram, now)
            return
        if len(datagram) < packet.CLIENT_HEADER:
            self.emit({"event": "drop", "reason": "shorter than the header", "size": len(datagram)})
            return
        header = packet.Client_Header(datagram)
        if header.type > packet.INIT1:
            self.emit({"event": "drop", "reason": "unknown type %d" % header.type, "size": len(datagram)})
            return
        where = {"type": packet.type_name(header.type), "id": header.packet_id}
        generation = self.generations.generation(header.type, header.packet_id)
        if generation < 0:
            self.emit(dict(where, event="drop", reason="outside the receive window"))
            return
        if header.has(packet.FLAG_UNENCRYPTED):
            if packet.is_resending(header.type):
                self.emit(dict(where, event="drop", reason="unencrypted command"))
                return
            if header.mac != self.crypto.dummy_signature:
                self.emit(dict(where, event="drop", reason="wrong dummy signature"))
                return
            payload, key_kind = bytes(datagram[packet.CLIENT_HEADER:]), "none"
        else:
            payload, key_kind = self._open(datagram, header, generation)
            if payload is None:
                self.emit(dict(where, event="drop", reason="does not verify", generation=generation))
                return
        self.generations.note(header.type, header.packet_id, generation)
        if header.client_id:
            self.client_id = header.client_id
        if self.settings.trace:
            self.emit(dict(where, event="datagram", size=len(datagram), flags=header.flags, key=key_kind,
                           generation=generation, client_id=header.client_id))
        self._dispatch(header, payload, key_kind, generation, now)

    def _open(self, datagram, header, generation):
        candidates = []
        if self.crypto.complete:
            candidates.append(("derived", self.crypto.incoming_pair(header.type, generation, header.packet_id)))
        if not self.crypto.complete or header.type in (packet.COMMAND, packet.ACK):
            candidates.append(("pre", self.crypto.pre_pair()))
        for kind, (key, nonce) in candidates:
            payload = packet.open_client_packet(datagram, key, nonce)
            if payload is not None:
                return payload, kind
        return None, None

    def _dispatch(self, header, payload, key_kind, generation, now):
        ptype = header.type
        if packet.is_resending(ptype):
            self._send_control(packet.ACK if ptype == packet.COMMAND else packet.ACK_LOW,
                               header.packet_id.to_bytes(2, "big"))
            if not self.receiver.insert(ptype, header.packet_id, header.flags, payload):
                self.emit({"event": "duplicate", "type": packet.type_name(ptype), "id": header.packet_id})
                return
            delivered, errors = self.receiver.take(ptype)
            for error in errors:
                self.emit({"event": "command_dropped", "type": packet.type_name(ptype), "reason": error})
            for command in delivered:
                self.received_commands += 1
                text = command.text.decode("utf-8", "replace")
                word, params = command_text.parse_pairs(text)
                self.emit({"event": "command", "type": packet.type_name(ptype), "ids": command.ids,
                           "text": text, "word": word, "params": params, "compressed": command.compressed,
                           "key": key_kind})
                if word == "setconnectioninfo":
                    reported = {key: value for key, value in params[0]}
                    problems = connection_info.check(reported, self.traffic, mtu=self.settings.mtu)
                    self.emit({"event": "connection_info", "consistent": not problems, "problems": problems,
                               "reported": reported, "server": self.traffic.as_json()})
                elif word == "updatemyvldata":
                    published = identity_data.event(command.text)
                    self.emit(published)
                    if self.account_data_hook:
                        self.account_data_hook(published)
                if self.settings.echo:
                    self.send_command(text, ptype, now=now)
                if self.handshake:
                    self._run_handshake(self.handshake.on_command, text, now=now)
        elif ptype == packet.PING:
            self._send_control(packet.PONG, header.packet_id.to_bytes(2, "big"))
            self.emit({"event": "ping", "id": header.packet_id})
        elif ptype in (packet.PONG, packet.ACK, packet.ACK_LOW):
            if len(payload) != 2:
                self.emit({"event": "drop", "reason": "confirmation of %d bytes" % len(payload),
                           "type": packet.type_name(ptype), "id": header.packet_id})
                return
            answered = int.from_bytes(payload, "big")
            if ptype == packet.PONG:
                self.emit({"event": "pong", "id": answered})
            else:
                acked = packet.COMMAND if ptype == packet.ACK else packet.COMMAND_LOW
                if acked == packet.COMMAND and answered in self.settings.lose_acks and answered not in self.lost_acks:
                    self.lost_acks.add(answered)
                    self.emit({"event": "fault", "action": "lose_ack", "direction": "in", "type": "ACK",
                               "id": answered})
                    return
                known = self.sender.acknowledge(acked, answered)
                self.emit({"event": "ack", "type": packet.type_name(ptype), "id": answered, "known": known,
                           "key": key_kind})
                self.flush(now)
        else:
            event = {"event": "voice", "type": packet.type_name(ptype), "id": header.packet_id,
                     "size": len(payload), "flags": header.flags, "key": key_kind}
            event.update(voice.decode_client_voice(ptype, header.flags, payload))
            self.emit(event)

    def _receive_init(self, datagram, now):
        replies, events = self.init.handle(datagram)
        for event in events:
            self.emit(event)
        for reply in replies:
            self.emit({"event": "init_out", "step": reply[11], "size": len(reply),
                       "error": bool(reply[10] & packet.FLAG_COMPRESSED)})
            self.send(reply)
        if any(e["event"] == "init_done" for e in events):
            if self.init.cipher in (packet.AES_128, packet.AES_256):
                self.crypto.set_cipher(self.init.cipher)
            if self.handshake_settings is not None:
                done = next(e for e in events if e["event"] == "init_done")
                self._start_handshake(done["text"], now)
            for text in self.settings.after_init:
                self.send_command(text, now=now)

    # --- the handshake ---

    def _start_handshake(self, clientinitiv, now):
        try:
            self.handshake = handshake.Handshake_Server(self.handshake_settings, clientinitiv, self.crypto.cipher,
                                                        command_hook=self.command_hook, client_hook=self.client_hook,
                                                        place_hook=self.place_hook)
        except Exception as error:  # a clientinitiv the server cannot read is reported, not fatal
            self.emit({"event": "handshake_error", "step": "clientinitiv", "reason": "%s: %s" % (
                type(error).__name__, error)})
            return
        self.handshake.hold = self.hold_initserver
        reply = self.handshake.reply()
        ids = self.send_command(reply, now=now)
        self.emit({"event": "handshake", "step": "reply", "text": reply, "ids": ids})

    def _run_handshake(self, step, text, now):
        try:
            actions = step(text)
        except Exception as error:  # bad client input: reported, the session goes on
            self.emit({"event": "handshake_error", "step": text.split(" ", 1)[0], "reason": "%s: %s" % (
                type(error).__name__, error)})
            return
        for kind, value in actions:
            if kind == "event":
                self.emit(value)
            elif kind == "install":
                self.crypto.install(*value)
            elif kind == "send":
                self.send_command(value, now=now)

    def release_initserver(self, now):
        """Lets a clientinit the server holds come up (and the next ones at once); answers whether one waited."""
        self.hold_initserver = False
        if self.handshake is None:
            return False
        waited = self.handshake.held is not None
        self._run_handshake(lambda _: self.handshake.release(), "", now=now)
        return waited

    def send_notification(self, text, now):
        """Sends a scripted command (a notification) to the client."""
        return self.send_command(text, now=now)

    # --- sending ---

    def _send_control(self, ptype, payload):
        pid, gen = self.ids.next(ptype)
        if self.settings.unencrypted_control:
            datagram = packet.build_server_packet(ptype, pid, payload, packet.FLAG_UNENCRYPTED,
                                                  self.crypto.dummy_signature)
        else:
            datagram = packet.build_server_packet(ptype, pid, payload)
            key, nonce = self.crypto.outgoing_pair(ptype, gen, pid)
            packet.seal_server_packet(datagram, key, nonce)
        self.send(bytes(datagram))
        return pid

    def send_ping(self):
        return self._send_control(packet.PING, b"")

    def send_command(self, text, ptype=packet.COMMAND, compress=None, now=0):
        """Numbers, seals and sends one command; returns its packet ids."""
        payload = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if compress is None:
            compress = self.settings.compress and packet.SERVER_HEADER + len(payload) > self.settings.mtu
        made = self.sender.prepare(payload, ptype, compress, now)
        self.sent_commands += 1
        self.flush(now)
        return [k.packet_id for k in made]

    def send_crafted(self, desc):
        """Sends one datagram built from a description: type, id (default: the next of the type), generation, flags,
        payload_hex or text, seal ("auto": the session's key, "pre", "derived" or "none"), mac_hex."""
        ptype = packet.type_value(desc["type"])
        if "id" in desc:
            pid = int(desc["id"])
            gen = int(desc.get("generation", 0))
        else:
            pid, gen = self.ids.next(ptype)
            gen = int(desc.get("generation", gen))
        payload = bytes.fromhex(desc["payload_hex"]) if "payload_hex" in desc else desc.get("text", "").encode()
        mac = bytes.fromhex(desc["mac_hex"]) if "mac_hex" in desc else self.crypto.dummy_signature
        datagram = packet.build_server_packet(ptype, pid, payload, int(desc.get("flags", 0)), mac)
        seal = desc.get("seal", "auto")
        if seal != "none":
            if seal == "pre":
                key, nonce = self.crypto.pre_pair()
            elif seal == "derived":
                key, nonce = packet.derived_pair(packet.SERVER_TO_CLIENT, ptype, gen, pid, self.crypto.shared_iv,
                                                 self.crypto.cipher)
            else:
                key, nonce = self.crypto.outgoing_pair(ptype, gen, pid)
            packet.seal_server_packet(datagram, key, nonce)
        self.send(bytes(datagram))
        return pid, gen

    def send_voice(self, desc):
        """Relays voice to the client as if another client sent it: client_id (the sender), whisper (a
        VOICE_WHISPER packet), codec (4), variant (codec 3's parameter), frames (1), data_hex, ping (the
        sender's ping-deviation byte, absent by default), voice_id (default: the sender's next). Returns the
        packet id and the voice id."""
        sender = int(desc["client_id"])
        voice_id = int(desc["voice_id"]) if "voice_id" in desc else self.voice_ids.get(sender, 1)
        self.voice_ids[sender] = (voice_id + int(desc.get("frames", 1))) & 0xFFFF
        payload, flags = voice.build_server_voice(
            sender, voice_id, int(desc.get("codec", 4)), bytes.fromhex(desc.get("data_hex", "")),
            int(desc.get("frames", 1)), int(desc.get("variant", 0)), desc.get("ping"))
        ptype = "VOICE_WHISPER" if desc.get("whisper") else "VOICE"
        pid, _ = self.send_crafted({"type": ptype, "flags": flags, "payload_hex": payload.hex()})
        return pid, voice_id

    def flush(self, now):
        for action, kept in self.sender.sendable(now):
            where = {"type": packet.type_name(kept.ptype), "id": kept.packet_id}
            if action == "gave_up":
                self.emit(dict(where, event="resend_gave_up", resends=kept.resends))
                continue
            if action == "resend":
                self.emit(dict(where, event="resend", resends=kept.resends))
            self.send(kept.datagram)

    def tick(self, now):
        self.flush(now)

    def next_due(self):
        return self.sender.next_due()

    def status(self):
        return {"address": list(self.address[:2]), "client_id": self.client_id, "init_done": self.init.done,
                "cipher": self.init.cipher, "crypto_complete": self.crypto.complete,
                "received_commands": self.received_commands,
                "handshake_done": bool(self.handshake and self.handshake.done), "sent_commands": self.sent_commands,
                "pending": self.sender.pending()}
