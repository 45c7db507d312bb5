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


def collect(client, count, timeout=5.0):
    """The next `count` command texts the server delivers (fewer when the time runs out), resending what it has
    not acknowledged while it waits."""
    return collect_until(client, lambda texts: len(texts) >= count, timeout, strict=False)


def collect_until(client, done, timeout=10.0, strict=True):
    """The command texts the server delivers until `done(texts)` holds; with `strict` an AssertionError naming them
    when it does not within `timeout`."""
    texts = []
    deadline = time.monotonic() + timeout
    while not done(texts) and time.monotonic() < deadline:
        datagram = client.receive(0.2)
        if datagram is None:
            client.resend_unacked()
            continue
        texts += client.handle(datagram)
    if strict and not done(texts):
        raise AssertionError("the server sent only %r" % texts)
    return texts


def connect(client, nickname, until):
    """The whole connection of a client in crypto mode 3: INIT, the key exchange with a P-256 identity of its own
    and clientinit with `nickname`. Answers the texts from initserver on, once `until(texts)` holds; the client
    then sends as the client id initserver gave it."""
    import base64
    import hashlib
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, x25519
    from vserver import command_text, handshake

    b64 = lambda data: base64.b64encode(bytes(data)).decode()
    identity = ec.generate_private_key(ec.SECP256R1())
    alpha = bytes(range(10))
    text = "clientinitiv alpha=%s omega=%s ot=1 a=1 ip c=0" % (b64(alpha), b64(handshake.export_public(identity.public_key())))
    client.send_raw(step0())
    step1 = client.receive()
    client.send_raw(client_init(2, step1[12:32]))
    client.send_raw(step4_from_puzzle(client.receive(), text))
    params = command_text.parse(collect_until(client, lambda texts: len(texts) >= 1)[0])[1][0]
    own = x25519.X25519PrivateKey.generate()
    epsilon = own.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    now = int(time.time())
    proof = identity.sign(epsilon + now.to_bytes(8, "big"), ec.ECDSA(hashes.SHA256()))
    client.send_command(command_text.build("clientivxalpha", [("epsilon", b64(epsilon)), ("proof", b64(proof)),
                                                              ("time", str(now))]))
    secret = hashlib.sha256(own.exchange(x25519.X25519PublicKey.from_public_bytes(
        base64.b64decode(params["epsilon"])))).digest()
    client.crypto.install_mode3(secret, hashlib.sha256(alpha).digest(), base64.b64decode(params["beta"]))
    client.send_command(command_text.build("clientinit", [("client_nickname", nickname), ("hwid", "hw")]))
    texts = collect_until(client, lambda texts: any(t.startswith("initserver ") for t in texts) and until(texts))
    texts = texts[next(i for i, t in enumerate(texts) if t.startswith("initserver ")):]
    client.client_id = int(command_text.parse(texts[0])[1][0]["aclid"])
    return texts
