"""Datagram layout and packet crypto of the voice protocol, seen from the server.

The server sends the 11-byte header (MAC, packet id, type byte) and receives the client's 13-byte header (MAC,
packet id, client id, type byte). Payloads are sealed with AES-EAX (8-byte tag in the MAC field), the header
bytes behind the MAC being the associated data. Keys come from the pre-handshake constant until the handshake
has produced the shared IV, then from the per-packet key schedule.
"""

import hashlib

from Cryptodome.Cipher import AES

from . import settings

VOICE, VOICE_WHISPER, COMMAND, COMMAND_LOW, PING, PONG, ACK, ACK_LOW, INIT1 = range(9)
TYPE_NAMES = ["VOICE", "VOICE_WHISPER", "COMMAND", "COMMAND_LOW", "PING", "PONG", "ACK", "ACK_LOW", "INIT1"]

FLAG_UNENCRYPTED = 0x80
FLAG_COMPRESSED = 0x40  # commands; the error form of INIT1; the trailing voice byte
FLAG_NEWPROTOCOL = 0x20
FLAG_FRAGMENTED = 0x10

SERVER_HEADER = 11
CLIENT_HEADER = 13
TAG_LENGTH = 8
INIT_MAGIC = b"VL3INIT1"

AES_128, AES_256 = 0, 1

# Direction bytes of the key schedule.
CLIENT_TO_SERVER = 0x31
SERVER_TO_CLIENT = 0x30

# The pre-handshake constant both peers hold, from the build's protocol settings; the server takes another with
# --pre-handshake-key.
DEFAULT_PRE_HANDSHAKE = settings.PRE_HANDSHAKE


def type_name(value):
    return TYPE_NAMES[value] if 0 <= value < len(TYPE_NAMES) else "UNKNOWN %d" % value


def type_value(name_or_value):
    """A packet type from its name ("COMMAND") or number."""
    if isinstance(name_or_value, int):
        return name_or_value
    return TYPE_NAMES.index(str(name_or_value).upper())


def is_resending(ptype):
    return (ptype & ~1) == COMMAND


def cipher_key_length(cipher):
    if cipher == AES_128:
        return 16
    if cipher == AES_256:
        return 32
    raise ValueError("unknown value for Protocol_Encryption_Cipher")


def pre_handshake_pair(cipher, constant=DEFAULT_PRE_HANDSHAKE):
    k = cipher_key_length(cipher)
    return bytes(constant[:k]), bytes(constant[k:2 * k])


def schedule_digest(direction, ptype, generation, shared_iv, cipher):
    """The digest of the key schedule for one direction, type and generation (32 or 64 bytes)."""
    data = bytes([direction, ptype]) + (generation & 0xFFFFFFFF).to_bytes(4, "big") + bytes(shared_iv)
    return (hashlib.sha256 if cipher == AES_128 else hashlib.sha512)(data).digest()


def derived_pair(direction, ptype, generation, packet_id, shared_iv, cipher):
    """Key and nonce of one packet: the schedule's digest split in two, the packet id XORed into key bytes 0-1."""
    k = cipher_key_length(cipher)
    digest = schedule_digest(direction, ptype, generation, shared_iv, cipher)
    key = bytearray(digest[:k])
    key[0] ^= packet_id >> 8
    key[1] ^= packet_id & 0xFF
    return bytes(key), digest[k:2 * k]


def eax_seal(key, nonce, aad, plaintext):
    """(ciphertext, 8-byte tag)."""
    cipher = AES.new(key, AES.MODE_EAX, nonce=nonce, mac_len=TAG_LENGTH)
    cipher.update(aad)
    return cipher.encrypt_and_digest(plaintext)


def eax_open(key, nonce, aad, ciphertext, tag):
    """The plaintext, or None when the tag does not match."""
    cipher = AES.new(key, AES.MODE_EAX, nonce=nonce, mac_len=TAG_LENGTH)
    cipher.update(aad)
    try:
        return cipher.decrypt_and_verify(ciphertext, tag)
    except ValueError:
        return None


def build_server_packet(ptype, packet_id, payload, flags=0, mac=bytes(8)):
    """An unsealed server-to-client datagram: MAC field, packet id, type byte, payload."""
    return bytearray(bytes(mac) + packet_id.to_bytes(2, "big") + bytes([(ptype & 0x0F) | flags]) + bytes(payload))


def seal_server_packet(datagram, key, nonce):
    """Encrypts the payload of a server datagram in place and writes the tag to the MAC field."""
    ciphertext, tag = eax_seal(key, nonce, bytes(datagram[8:SERVER_HEADER]), bytes(datagram[SERVER_HEADER:]))
    datagram[SERVER_HEADER:] = ciphertext
    datagram[0:8] = tag
    return datagram


def build_client_packet(ptype, packet_id, client_id, payload, flags=0, mac=bytes(8)):
    """An unsealed client-to-server datagram (for tests and cross-checks)."""
    return bytearray(bytes(mac) + packet_id.to_bytes(2, "big") + client_id.to_bytes(2, "big")
                     + bytes([(ptype & 0x0F) | flags]) + bytes(payload))


def seal_client_packet(datagram, key, nonce):
    ciphertext, tag = eax_seal(key, nonce, bytes(datagram[8:CLIENT_HEADER]), bytes(datagram[CLIENT_HEADER:]))
    datagram[CLIENT_HEADER:] = ciphertext
    datagram[0:8] = tag
    return datagram


def open_client_packet(datagram, key, nonce):
    """The decrypted payload of a client datagram, or None when it does not verify."""
    datagram = bytes(datagram)
    return eax_open(key, nonce, datagram[8:CLIENT_HEADER], datagram[CLIENT_HEADER:], datagram[0:8])


def open_server_packet(datagram, key, nonce):
    datagram = bytes(datagram)
    return eax_open(key, nonce, datagram[8:SERVER_HEADER], datagram[SERVER_HEADER:], datagram[0:8])


class Client_Header:
    """The fields of a received client datagram's header (at least 13 bytes)."""

    def __init__(self, datagram):
        self.mac = bytes(datagram[0:8])
        self.packet_id = int.from_bytes(datagram[8:10], "big")
        self.client_id = int.from_bytes(datagram[10:12], "big")
        self.type_byte = datagram[12]
        self.type = self.type_byte & 0x0F
        self.flags = self.type_byte & 0xF0

    def has(self, flag):
        return bool(self.flags & flag)


class Crypto_State:
    """The server's half of a connection's packet crypto: cipher, shared IV, dummy signature.

    Until `complete`, every packet uses the pre-handshake pair; afterwards the key schedule.
    """

    def __init__(self, pre_handshake=DEFAULT_PRE_HANDSHAKE):
        self.pre_handshake = bytes(pre_handshake)
        self.cipher = AES_128
        self.shared_iv = bytes(64)
        self.dummy_signature = bytes(8)
        self.complete = False

    def set_cipher(self, cipher):
        cipher_key_length(cipher)
        self.cipher = cipher

    def install(self, shared_iv, dummy_signature):
        """Completes the set-up with a ready shared IV (64 bytes) and dummy signature (8 bytes)."""
        if len(shared_iv) != 64 or len(dummy_signature) != 8:
            raise ValueError("the shared IV has 64 bytes and the dummy signature 8")
        self.shared_iv = bytes(shared_iv)
        self.dummy_signature = bytes(dummy_signature)
        self.complete = True

    def install_mode2(self, random_iv, value):
        """The chain-data handshake: the 64-byte IV (client alpha and server beta) XOR a 64-byte value."""
        iv = bytes(a ^ b for a, b in zip(random_iv, value))
        self.install(iv, hashlib.sha1(iv).digest()[:8])

    def install_mode3(self, secret, alpha_hash, beta):
        """The ephemeral-key handshake: IV and dummy signature from SHA-512 of the shared secret."""
        h = hashlib.sha512(bytes(secret)).digest()
        iv = hashlib.sha512(h[:32] + bytes(alpha_hash) + bytes(beta)).digest()
        signature = hashlib.sha256(h[32:] + bytes(alpha_hash) + bytes(beta)).digest()[:8]
        self.install(iv, signature)

    def pre_pair(self):
        return pre_handshake_pair(self.cipher, self.pre_handshake)

    def outgoing_pair(self, ptype, generation, packet_id):
        if not self.complete:
            return self.pre_pair()
        return derived_pair(SERVER_TO_CLIENT, ptype, generation, packet_id, self.shared_iv, self.cipher)

    def incoming_pair(self, ptype, generation, packet_id):
        return derived_pair(CLIENT_TO_SERVER, ptype, generation, packet_id, self.shared_iv, self.cipher)


def _signed16(value):
    value &= 0xFFFF
    return value - 0x10000 if value & 0x8000 else value


class Packet_Ids:
    """Packet ids and generations the server hands out, per type: 0, 1, ... 65535, then 0 of the next generation."""

    def __init__(self):
        self._last = [(0xFFFF, -1)] * 9

    def next(self, ptype):
        pid, gen = self._last[ptype]
        pid, gen = (0, gen + 1) if pid == 0xFFFF else (pid + 1, gen)
        self._last[ptype] = (pid, gen)
        return pid, gen

    def reserve(self, ptype, count):
        """The first of `count` consecutive (id, generation) pairs, all of them taken."""
        first = self.next(ptype)
        for _ in range(count - 1):
            self.next(ptype)
        return first

    @staticmethod
    def following(pid, gen, steps):
        total = pid + steps
        return total & 0xFFFF, gen + (total >> 16)


class Incoming_Generations:
    """Works out the generation of a received packet id, per type, and its arrival window."""

    def __init__(self):
        self.highest = [(0xFFFF, -1)] * 9
        self.last_delivered = [0xFFFF] * 9

    def generation(self, ptype, pid):
        """The generation of id `pid`, or -1 when it lies outside the window of its type."""
        hid, hgen = self.highest[ptype]
        if is_resending(ptype):
            if _signed16(pid - self.last_delivered[ptype] + 8192) <= 0:
                return -1
        elif (pid - hid + 8192) & 0x8000:
            return -1
        distance = _signed16(pid - hid)
        if distance < 0:
            if pid > hid:
                return hgen - 1 if hgen > 0 else -1
            return hgen
        if pid >= hid:
            return hgen
        return hgen + 1

    def note(self, ptype, pid, gen):
        """Advances the highest id seen when (pid, gen) lies beyond it."""
        hid, hgen = self.highest[ptype]
        if gen > hgen or (gen == hgen and pid > hid):
            self.highest[ptype] = (pid, gen)
