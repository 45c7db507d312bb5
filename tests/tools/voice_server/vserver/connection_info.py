"""The server's own traffic counts of one client, and the check of the figures a client reports about itself in
"setconnectioninfo" against them.

Counts follow the client's rule: every datagram counts with its size plus 28 bytes (IP and UDP headers), by kind:
speech (VOICE, VOICE_WHISPER), keepalive (PING, PONG), control (everything else, INIT included)."""

from . import packet

KINDS = ("speech", "keepalive", "control")
OVERHEAD = 28


def kind_of(ptype):
    if ptype in (packet.VOICE, packet.VOICE_WHISPER):
        return "speech"
    if ptype in (packet.PING, packet.PONG):
        return "keepalive"
    return "control"


class Traffic_Counts:
    def __init__(self):
        self.packets = {"sent": dict.fromkeys(KINDS, 0), "received": dict.fromkeys(KINDS, 0)}
        self.bytes = {"sent": dict.fromkeys(KINDS, 0), "received": dict.fromkeys(KINDS, 0)}

    def count(self, direction, ptype, size):
        kind = kind_of(ptype)
        self.packets[direction][kind] += 1
        self.bytes[direction][kind] += size + OVERHEAD

    def as_json(self):
        return {"packets": self.packets, "bytes": self.bytes}


def check(values, counts, slack_packets=6, mtu=500):
    """Problems (texts) of a client's reported figures against the server's counts at the moment the report
    arrived; empty when they agree.

    What the client sent before writing its figures has arrived here, and more may have followed them (the report
    itself, acknowledgements, pings): the server counts at least as much as the client reported sending, at most
    `slack_packets` datagrams more. What the client reported receiving the server sent before, and little of what
    the server sent is not counted there yet (in flight, or the INIT answers): the client reports at most as much
    as the server counted, at most `slack_packets` datagrams less. Bytes follow the datagrams, each at most `mtu`
    bytes."""
    problems = []
    most_bytes = slack_packets * (mtu + OVERHEAD)
    for client_dir, server_dir in (("sent", "received"), ("received", "sent")):
        for kind in KINDS:
            for unit, table, limit in (("packets", counts.packets, slack_packets), ("bytes", counts.bytes, most_bytes)):
                key = "connection_%s_%s_%s" % (unit, client_dir, kind)
                if key not in values:
                    problems.append("%s missing" % key)
                    continue
                reported = int(values[key])
                counted = table[server_dir][kind]
                if not 0 <= counted - reported <= limit:
                    problems.append("%s=%d, the server counted %d %s" % (key, reported, counted, server_dir))
    return problems
