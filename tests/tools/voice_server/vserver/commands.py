"""The command channel of one client: numbering, compression, splitting, sealing, resends and acknowledgements
of the commands the server sends, and ordering, joining and decompression of the commands it receives."""

import collections
import heapq

from . import packet, quicklz

# Limits of a received compressed command: a joined run, and a single packet.
JOINED_LIMIT = 20 * 1024 * 1024
SINGLE_LIMIT = 256 * 1024


def split_lengths(payload_length, mtu, header=packet.SERVER_HEADER):
    """Payload lengths of the fragments of a command whose datagram exceeds `mtu`; the last carries 3 bytes
    or more, none exceeds the MTU."""
    room = mtu - header
    lengths = []
    rest = payload_length
    while rest > 0:
        if rest <= room:
            chunk = rest
        elif rest - room < 3:
            chunk = room - 2
        else:
            chunk = room
        lengths.append(chunk)
        rest -= chunk
    return lengths


class Resend_Policy:
    """When an unacknowledged command is sent again: after base_ms * factor^n, at most max_ms; give up after
    max_count resends (None: never)."""

    def __init__(self, base_ms=500, factor=1.4, max_ms=15000, max_count=None):
        self.base_ms = base_ms
        self.factor = factor
        self.max_ms = max_ms
        self.max_count = max_count

    def interval(self, resends):
        return min(int(self.base_ms * self.factor ** resends), self.max_ms)


class Kept_Command:
    """One sealed command datagram waiting for its acknowledgement."""

    def __init__(self, ptype, packet_id, generation, datagram, now):
        self.ptype = ptype
        self.packet_id = packet_id
        self.generation = generation
        self.datagram = bytes(datagram)
        self.resends = 0
        self.sent_at = None
        self.due = None
        self.created = now


class Command_Sender:
    """Numbers, compresses, splits and seals outgoing commands and keeps them until acknowledged.

    `window` limits the datagrams in flight (0: no limit); the rest wait, already numbered, in order.
    """

    def __init__(self, ids, crypto, policy=None, mtu=500, window=0, command_flags=packet.FLAG_NEWPROTOCOL):
        self.ids = ids
        self.crypto = crypto
        self.policy = policy or Resend_Policy()
        self.mtu = mtu
        self.window = window
        self.command_flags = command_flags
        self.in_flight = {}  # (type, id) -> Kept_Command
        self.waiting = collections.deque()  # numbered and sealed, not sent yet
        # (due, order, kept) of every command in flight, earliest first; an entry whose command was acknowledged
        # or has come due again later is stale and skipped. Sorting all in flight on every tick would cost a
        # command of thousands of fragments time quadratic in its length.
        self.due_order = []
        self.pushed = 0

    def prepare(self, payload, ptype=packet.COMMAND, compress=False, now=0):
        """Numbers and seals one command (bytes); returns its datagrams, queued for sending."""
        if not packet.is_resending(ptype):
            raise ValueError("commands travel as COMMAND or COMMAND_LOW")
        payload = bytes(payload)
        flags = self.command_flags
        if compress:
            payload = quicklz.compress(payload)
            flags |= packet.FLAG_COMPRESSED
        if packet.SERVER_HEADER + len(payload) <= self.mtu:
            chunks = [payload]
        else:
            chunks = []
            offset = 0
            for length in split_lengths(len(payload), self.mtu):
                chunks.append(payload[offset:offset + length])
                offset += length
        first_id, first_gen = self.ids.reserve(ptype, len(chunks))
        made = []
        for index, chunk in enumerate(chunks):
            pid, gen = packet.Packet_Ids.following(first_id, first_gen, index)
            chunk_flags = self.command_flags
            if len(chunks) > 1 and index in (0, len(chunks) - 1):
                chunk_flags |= packet.FLAG_FRAGMENTED
            if index == 0 and flags & packet.FLAG_COMPRESSED:
                chunk_flags |= packet.FLAG_COMPRESSED
            datagram = packet.build_server_packet(ptype, pid, chunk, chunk_flags)
            key, nonce = self.crypto.outgoing_pair(ptype, gen, pid)
            packet.seal_server_packet(datagram, key, nonce)
            kept = Kept_Command(ptype, pid, gen, datagram, now)
            made.append(kept)
            self.waiting.append(kept)
        return made

    def sendable(self, now):
        """Datagrams allowed out now: queued ones within the window, then resends that came due."""
        out = []
        while self.waiting and (self.window <= 0 or len(self.in_flight) < self.window):
            kept = self.waiting.popleft()
            kept.sent_at = now
            kept.due = now + self.policy.interval(0)
            self.in_flight[(kept.ptype, kept.packet_id)] = kept
            self._push(kept)
            out.append(("send", kept))
        came_due = []
        while self.due_order and self.due_order[0][0] <= now:
            due, _, kept = heapq.heappop(self.due_order)
            if self._current(due, kept):
                came_due.append(kept)
        for kept in came_due:
            if self.policy.max_count is not None and kept.resends >= self.policy.max_count:
                del self.in_flight[(kept.ptype, kept.packet_id)]
                out.append(("gave_up", kept))
                continue
            kept.resends += 1
            kept.due = now + self.policy.interval(kept.resends)
            self._push(kept)
            out.append(("resend", kept))
        return out

    def _push(self, kept):
        heapq.heappush(self.due_order, (kept.due, self.pushed, kept))
        self.pushed += 1

    def _current(self, due, kept):
        """Whether a due entry still stands for its command: in flight, and not rescheduled since."""
        return self.in_flight.get((kept.ptype, kept.packet_id)) is kept and kept.due == due

    def acknowledge(self, ptype, packet_id):
        """Forgets the command that an ACK (ptype COMMAND) or ACK_LOW (COMMAND_LOW) answers; True when held."""
        return self.in_flight.pop((ptype, packet_id), None) is not None

    def next_due(self):
        if self.waiting and (self.window <= 0 or len(self.in_flight) < self.window):
            return 0
        while self.due_order and not self._current(self.due_order[0][0], self.due_order[0][2]):
            heapq.heappop(self.due_order)
        return self.due_order[0][0] if self.due_order else None

    def pending(self):
        return len(self.in_flight) + len(self.waiting)


class Delivered:
    """One command received in order: its text bytes, type, packet ids, and whether it came compressed."""

    def __init__(self, ptype, ids, text, compressed):
        self.ptype = ptype
        self.ids = ids
        self.text = text
        self.compressed = compressed


class Command_Receiver:
    """Keeps received command packets per type by id and hands them out in order, fragments joined and
    decompressed. Refused blocks are reported as errors and skipped, never raised."""

    def __init__(self, generations):
        self.generations = generations
        self.held = {packet.COMMAND: {}, packet.COMMAND_LOW: {}}

    def insert(self, ptype, packet_id, flags, payload):
        """True when the packet is new; False for an id already delivered or already held."""
        last = self.generations.last_delivered[ptype]
        if packet._signed16(packet_id - last) <= 0 or packet_id in self.held[ptype]:
            return False
        self.held[ptype][packet_id] = (flags, bytes(payload))
        return True

    def take(self, ptype):
        """(delivered commands, error texts) that are complete now, in id order."""
        delivered, errors = [], []
        held = self.held[ptype]
        while True:
            start = (self.generations.last_delivered[ptype] + 1) & 0xFFFF
            if start not in held:
                break
            flags, payload = held[start]
            ids = [start]
            if flags & packet.FLAG_FRAGMENTED:
                pid = start
                complete = False
                while True:
                    pid = (pid + 1) & 0xFFFF
                    if pid not in held:
                        break
                    ids.append(pid)
                    if held[pid][0] & packet.FLAG_FRAGMENTED:
                        complete = True
                        break
                if not complete:
                    break
                payload = b"".join(held[i][1] for i in ids)
            for i in ids:
                del held[i]
            self.generations.last_delivered[ptype] = ids[-1]
            compressed = bool(flags & packet.FLAG_COMPRESSED)
            if compressed:
                limit = JOINED_LIMIT if len(ids) > 1 else SINGLE_LIMIT
                try:
                    _, total, _, _ = quicklz.read_header(payload)
                    if total != len(payload):
                        raise quicklz.QuickLZ_Error("block length %d, payload %d" % (total, len(payload)))
                    payload = quicklz.decompress(payload, limit)
                except quicklz.QuickLZ_Error as error:
                    errors.append("command %d dropped: %s" % (start, error))
                    continue
            delivered.append(Delivered(ptype, ids, payload, compressed))
        return delivered, errors
