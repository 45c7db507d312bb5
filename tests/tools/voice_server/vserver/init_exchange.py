"""The server side of the INIT exchange: step 1 with the cipher offer, the RSA time-lock puzzle of step 3 (and a
harder one of step 5), the check of the client's answer in step 4, the restart (step 127) and the error form.

What the server does at each client step is scripted per step with a list of actions, used in order, the last
one staying in force: "answer", "silent", "restart", "error:<code>", "harder:<level>" (step 4: send a further
puzzle), "repeat1" (answer with a fresh step 1) and "raw:<hex>" (send those bytes as they are).
"""

import math
import os
import random

from Cryptodome.Util import number

from . import packet

STEP_RESTART = 127
VERSION_EPOCH = 1356998400  # the client sends its build number minus this
SERVER_INIT_PACKET_ID = 101
INIT_TYPE_BYTE = packet.INIT1 | packet.FLAG_UNENCRYPTED


class Puzzle_Key:
    """An RSA modulus n = p q of 512 bits whose factors let the server answer its own puzzles at once."""

    def __init__(self, p=None, q=None, rng=None):
        randfunc = (lambda k: bytes(rng.getrandbits(8) for _ in range(k))) if rng else os.urandom
        while p is None or q is None or (p * q).bit_length() != 512 or p == q:
            p = number.getPrime(256, randfunc=randfunc)
            q = number.getPrime(256, randfunc=randfunc)
        self.p, self.q, self.n = p, q, p * q
        self.lam = (p - 1) * (q - 1) // math.gcd(p - 1, q - 1)

    def answer(self, x, level):
        """x^(2^level) mod n; the client squares `level` times (none for a level of 0 or less)."""
        if level <= 0:
            return x % self.n
        if math.gcd(x, self.n) != 1:
            return pow(x, 2 ** level, self.n) if level < 4096 else None
        return pow(x, pow(2, level, self.lam), self.n)

    def draw(self, rng):
        while True:
            x = rng.randrange(2, self.n - 1)
            if math.gcd(x, self.n) == 1:
                return x


class Init_Settings:
    """What the server offers and how it behaves in the INIT exchange.

    ciphers: the cipher set of step 1 (bit 0 AES_128, bit 1 AES_256); None sends the 32-byte step 1 without it.
    level: the RSA puzzle level of step 3. actions: {client step: [action, ...]}.
    """

    def __init__(self, ciphers=3, extension_kind=1, level=2000, actions=None):
        self.ciphers = ciphers
        self.extension_kind = extension_kind
        self.level = level
        self.actions = {int(k): (list(v) if isinstance(v, (list, tuple)) else [v])
                        for k, v in (actions or {}).items()}

    @classmethod
    def from_json(cls, value):
        value = dict(value or {})
        return cls(ciphers=value.get("ciphers", 3), extension_kind=value.get("extension_kind", 1),
                   level=value.get("level", 2000), actions=value.get("actions"))


def parse_client_init(datagram):
    """The fields of a client INIT1 datagram, or a reason text why it is not one."""
    if len(datagram) < 18:
        return "shorter than 18 bytes"
    if bytes(datagram[0:8]) != packet.INIT_MAGIC:
        return "no INIT magic"
    if datagram[12] & 0x0F != packet.INIT1:
        return "not an INIT1 packet"
    return {
        "packet_id": int.from_bytes(datagram[8:10], "big"),
        "client_id": int.from_bytes(datagram[10:12], "big"),
        "type_byte": datagram[12],
        "version": int.from_bytes(datagram[13:17], "big"),
        "step": datagram[17],
        "data": bytes(datagram[18:]),
    }


def server_init_packet(step, data):
    """A server INIT1 datagram of one step."""
    return (packet.INIT_MAGIC + SERVER_INIT_PACKET_ID.to_bytes(2, "big") + bytes([INIT_TYPE_BYTE, step])
            + bytes(data))


def error_packet(step, code):
    """The 16-byte error form: flag 0x40, a step value and a 32-bit error code."""
    return (packet.INIT_MAGIC + SERVER_INIT_PACKET_ID.to_bytes(2, "big")
            + bytes([INIT_TYPE_BYTE | packet.FLAG_COMPRESSED, step]) + (code & 0xFFFFFFFF).to_bytes(4, "big"))


def restart_packet():
    return server_init_packet(STEP_RESTART, b"\0")


class Init_Server:
    """One client's INIT exchange. handle() takes a client INIT1 datagram and returns (replies, events)."""

    def __init__(self, settings, puzzle_key, rng):
        self.settings = settings
        self.key = puzzle_key
        self.rng = rng
        self.cursor = {}
        self.cookies = []        # the 20-byte server data of every step 1 sent
        self.puzzles = {}        # the 232 bytes of every puzzle sent -> (x, level)
        self.last_level = 0
        self.done = False
        self.command_text = None
        self.cipher = None
        self.version = None

    def _action(self, step):
        queue = self.settings.actions.get(step)
        if not queue:
            return "answer"
        index = self.cursor.get(step, 0)
        self.cursor[step] = index + 1
        return queue[min(index, len(queue) - 1)]

    def handle(self, datagram):
        fields = parse_client_init(datagram)
        if isinstance(fields, str):
            return [], [{"event": "init_rejected", "reason": fields, "size": len(datagram)}]
        step = fields["step"]
        data = fields["data"]
        event = {"event": "init_in", "step": step, "size": len(datagram), "version": fields["version"],
                 "packet_id": fields["packet_id"], "client_id": fields["client_id"],
                 "type_byte": fields["type_byte"]}
        events = [event]
        self.version = fields["version"]
        if step == 0 and len(data) == 16:
            event["timestamp"] = int.from_bytes(data[0:4], "big")
            event["counter"] = int.from_bytes(data[4:8], "big")
            event["marker"] = data[8:16].hex()
        reason = self._check(step, datagram, data)
        if reason:
            events.append({"event": "init_rejected", "step": step, "reason": reason})
            return [], events
        action = self._action(step)
        event["action"] = action
        if action == "silent":
            return [], events
        if action == "restart":
            return [restart_packet()], events
        if action.startswith("error:"):
            return [error_packet(step + 1, int(action[6:], 0))], events
        if action.startswith("raw:"):
            return [bytes.fromhex(action[4:])], events
        if action == "repeat1":
            return [self._step1()], events
        if step == 0:
            return [self._step1()], events
        if step == 2:
            return [self._puzzle(3, self.settings.level)], events
        if step == 4:
            if action.startswith("harder:"):
                return [self._puzzle(5, int(action[7:], 0))], events
            text = data[296:].decode("utf-8", "replace")
            self.done = True
            self.command_text = text
            self.cipher = None
            marker = text.rfind(" c=")
            if marker >= 0 and text[marker + 3:].isdigit():
                self.cipher = int(text[marker + 3:])
            events.append({"event": "init_done", "text": text, "cipher": self.cipher,
                           "version": fields["version"]})
            return [], events
        events.append({"event": "init_rejected", "step": step, "reason": "step not served"})
        return [], events

    def _check(self, step, datagram, data):
        """Why a client step is not acceptable, or None."""
        if self.done:
            return "exchange already finished"
        if step == 0:
            return None if len(datagram) == 34 else "step 0 of %d bytes" % len(datagram)
        if step == 2:
            if len(datagram) != 38:
                return "step 2 of %d bytes" % len(datagram)
            return None if data[:20] in self.cookies else "step 2 does not echo a step 1"
        if step == 4:
            if len(datagram) < 314:
                return "step 4 of %d bytes" % len(datagram)
            issued = self.puzzles.get(data[:232])
            if issued is None:
                return "step 4 does not echo a puzzle"
            x, level = issued
            y = int.from_bytes(data[232:296], "big")
            if y != self.key.answer(x, level):
                return "wrong puzzle answer"
            return None
        return "client step %d is not served" % step

    def _step1(self):
        cookie = bytes(self.rng.getrandbits(8) for _ in range(20))
        self.cookies.append(cookie)
        body = cookie
        if self.settings.ciphers is not None:
            body += bytes([self.settings.extension_kind]) + (self.settings.ciphers & 0xFFFF).to_bytes(2, "big")
        return server_init_packet(1, body)

    def _puzzle(self, step, level):
        x = self.key.draw(self.rng)
        server_data = bytes(self.rng.getrandbits(8) for _ in range(100))
        body = (x.to_bytes(64, "big") + self.key.n.to_bytes(64, "big") + (level & 0xFFFFFFFF).to_bytes(4, "big")
                + server_data)
        signed_level = level - (1 << 32) if level & 0x80000000 else level
        self.puzzles[body] = (x, signed_level)
        self.last_level = level
        return server_init_packet(step, body)


def make_rng(seed):
    return random.Random(seed)
