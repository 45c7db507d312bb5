"""A small model of the client's side of the wire, for testing the server: INIT steps, sealed commands,
acknowledgements and ordered delivery. Deliberately plain; it is not the client."""

import socket
import time

from vserver import commands, packet

MAGIC = packet.INIT_MAGIC


def client_init(step, data, version=1):
    return MAGIC + (101).to_bytes(2, "big") + b"\0\0" + bytes([0x88]) + version.to_bytes(4, "big") + bytes([step]) + data


def step0(timestamp=1700000000, counter=1):
    return client_init(0, timestamp.to_bytes(4, "big") + counter.to_bytes(4, "big") + b"\x00\x01" + bytes(6))


def solve(x, n, level):
    for _ in range(max(level, 0)):
        x = x * x % n
    return x % n


def step4_from_puzzle(server_packet, text):
    """The client's answer to a server step 3 or 5."""
    body = server_packet[12:244]
    x = int.from_bytes(body[0:64], "big")
    n = int.from_bytes(body[64:128], "big")
    level = int.from_bytes(body[128:132], "big")
    y = solve(x, n, level)
    return client_init(4, body + y.to_bytes(64, "big") + text.encode())


class Wire_Client:
    """A UDP peer of the server with the client's packet layout and the pre-handshake key."""

    def __init__(self, port, host="127.0.0.1", client_id=0):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.settimeout(0.05)
        self.server = (host, port)
        self.crypto = packet.Crypto_State()
        self.ids = packet.Packet_Ids()
        self.generations = packet.Incoming_Generations()
        self.receiver = commands.Command_Receiver(self.generations)
        self.client_id = client_id
        self.unacked = {}

    def close(self):
        self.sock.close()

    def send_raw(self, datagram):
        self.sock.sendto(bytes(datagram), self.server)

    def receive(self, timeout=1.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return self.sock.recvfrom(65536)[0]
            except socket.timeout:
                continue
        return None

    def seal(self, ptype, payload, flags=0, pid=None):
        if pid is None:
            pid, gen = self.ids.next(ptype)
        else:
            gen = 0
        datagram = packet.build_client_packet(ptype, pid, self.client_id, payload, flags)
        if self.crypto.complete:
            key, nonce = packet.derived_pair(packet.CLIENT_TO_SERVER, ptype, gen, pid, self.crypto.shared_iv,
                                             self.crypto.cipher)
        else:
            key, nonce = self.crypto.pre_pair()
        packet.seal_client_packet(datagram, key, nonce)
        return pid, bytes(datagram)

    def send_command(self, text, ptype=packet.COMMAND):
        pid, datagram = self.seal(ptype, text.encode(), packet.FLAG_NEWPROTOCOL)
        self.unacked[(ptype, pid)] = datagram
        self.send_raw(datagram)
        return pid

    def open(self, datagram):
        """(type, id, flags, payload) of a server datagram, or None when it does not verify."""
        ptype = datagram[10] & 0x0F
        pid = int.from_bytes(datagram[8:10], "big")
        gen = self.generations.generation(ptype, pid)
        if gen < 0:
            return None
        if datagram[10] & packet.FLAG_UNENCRYPTED:
            if datagram[0:8] != self.crypto.dummy_signature:
                return None
            payload = bytes(datagram[11:])
        else:
            if self.crypto.complete:
                key, nonce = packet.derived_pair(packet.SERVER_TO_CLIENT, ptype, gen, pid, self.crypto.shared_iv,
                                                 self.crypto.cipher)
            else:
                key, nonce = self.crypto.pre_pair()
            payload = packet.open_server_packet(datagram, key, nonce)
            if payload is None:
                return None
        self.generations.note(ptype, pid, gen)
        return ptype, pid, datagram[10] & 0xF0, payload

    def handle(self, datagram):
        """Acknowledges and orders a server datagram; returns the command texts delivered by it."""
        opened = self.open(datagram)
        if opened is None:
            return []
        ptype, pid, flags, payload = opened
        if ptype in (packet.ACK, packet.ACK_LOW):
            acked = packet.COMMAND if ptype == packet.ACK else packet.COMMAND_LOW
            self.unacked.pop((acked, int.from_bytes(payload, "big")), None)
            return []
        if not packet.is_resending(ptype):
            return []
        ack_type = packet.ACK if ptype == packet.COMMAND else packet.ACK_LOW
        self.send_raw(self.seal(ack_type, pid.to_bytes(2, "big"))[1])
        if not self.receiver.insert(ptype, pid, flags, payload):
            return []
        delivered, _ = self.receiver.take(ptype)
        return [d.text.decode() for d in delivered]

    def resend_unacked(self):
        for datagram in list(self.unacked.values()):
            self.send_raw(datagram)
