#!/usr/bin/python3
"""Test DNS stub: a DNS server on loopback (UDP and TCP, one port) that answers from a small zone and can give
chosen names broken or hostile answers.

Test tooling, not part of the client; python3-dnslib builds the well-formed answers, the broken ones are raw
bytes. Events are JSON lines on standard output. See README.md.
"""

import os
import socket
import struct
import sys
import threading
import time

from dnslib import CLASS, QTYPE, RCODE, RR, DNSRecord

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit  # noqa: E402


def header(query_id, flags, qd, an):
    return struct.pack("!HHHHHH", query_id, flags, qd, an, 0, 0)


def raw_question(data):
    """The raw question section of a request packet (header stripped), found by walking the name labels."""
    i = 12
    while data[i] != 0:
        i += 1 + data[i]
    return data[12:i + 5]


# Answer flags: response, recursion desired and available, NOERROR.
ANSWER_FLAGS = 0x8180
QNAME_POINTER = b"\xc0\x0c"


class Dns_Stub:
    def __init__(self, config):
        self.zone = []
        for line in config.get("zone", []):
            self.zone.extend(RR.fromZone(line))
        self.faults = {name.rstrip(".").lower(): fault for name, fault in config.get("faults", {}).items()}
        self.udp = None
        self.tcp = None
        self.port = self.bind(config.get("host", "127.0.0.1"), int(config.get("port", 0)))

    def bind(self, host, wanted):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        for _ in range(50):
            udp = socket.socket(family, socket.SOCK_DGRAM)
            tcp = socket.socket(family, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                udp.bind((host, wanted))
                port = udp.getsockname()[1]
                tcp.bind((host, port))
                tcp.listen(16)
                self.udp, self.tcp = udp, tcp
                return port
            except OSError:
                udp.close()
                tcp.close()
                if wanted:
                    raise
        raise SystemExit("dns stub: no port free for UDP and TCP")

    def zone_answer(self, data):
        request = DNSRecord.parse(data)
        reply = request.reply()
        q = request.q
        names = {str(rr.rname).lower() for rr in self.zone}
        for rr in self.zone:
            if str(rr.rname).lower() == str(q.qname).lower() and (rr.rtype == q.qtype or q.qtype == QTYPE.ANY):
                reply.add_answer(rr)
        if not reply.rr and str(q.qname).lower() not in names:
            reply.header.rcode = RCODE.NXDOMAIN
        return reply.pack()

    def fault_answer(self, data, fault, tcp):
        """Bytes for a broken answer, or None for no answer at all."""
        query_id = struct.unpack("!H", data[:2])[0]
        kind = fault["kind"]
        question = raw_question(data)
        if kind == "silent":
            return None
        if kind == "short":
            return data[:2] + b"\x81"
        if kind == "wrong_id":
            good = bytearray(self.zone_answer(data))
            good[0:2] = struct.pack("!H", query_id ^ 0xFFFF)
            return bytes(good)
        if kind == "cut_srv":
            # One SRV record whose data length promises 20 bytes; the packet ends after 7 of them.
            rr = QNAME_POINTER + struct.pack("!HHIH", QTYPE.SRV, CLASS.IN, 60, 20) + struct.pack("!HHH", 1, 1, 9987)
            return header(query_id, ANSWER_FLAGS, 1, 1) + question + rr + b"\x05"
        if kind == "compression_loop":
            # The SRV target is a compression pointer to itself.
            rr_start = 12 + len(question)
            target_at = rr_start + 2 + 10 + 6
            pointer = struct.pack("!H", 0xC000 | target_at)
            rr = QNAME_POINTER + struct.pack("!HHIH", QTYPE.SRV, CLASS.IN, 60, 8) + struct.pack("!HHH", 1, 1, 9987)
            return header(query_id, ANSWER_FLAGS, 1, 1) + question + rr + pointer
        if kind == "truncate_many_srv":
            if not tcp:
                return header(query_id, ANSWER_FLAGS | 0x0200, 1, 0) + question
            count = int(fault.get("count", 3000))
            records = b"".join(
                QNAME_POINTER + struct.pack("!HHIH", QTYPE.SRV, CLASS.IN, 60, 8)
                + struct.pack("!HHH", i % 65536, 0, 9987) + QNAME_POINTER
                for i in range(count))
            return header(query_id, ANSWER_FLAGS, 1, count) + question + records
        if kind == "many_srv":
            count = int(fault.get("count", 65))
            records = b"".join(
                QNAME_POINTER + struct.pack("!HHIH", QTYPE.SRV, CLASS.IN, 60, 8)
                + struct.pack("!HHH", i, 0, 9987) + QNAME_POINTER
                for i in range(count))
            return header(query_id, ANSWER_FLAGS, 1, count) + question + records
        if kind == "cname_loop":
            request = DNSRecord.parse(data)
            reply = request.reply()
            a, b = str(request.q.qname), "loop-partner." + str(request.q.qname)
            reply.add_answer(*RR.fromZone(f"{a} 60 IN CNAME {b}"))
            reply.add_answer(*RR.fromZone(f"{b} 60 IN CNAME {a}"))
            return reply.pack()
        if kind == "self_srv":
            request = DNSRecord.parse(data)
            reply = request.reply()
            name = str(request.q.qname)
            reply.add_answer(*RR.fromZone(f"{name} 60 IN SRV 10 0 9987 {name}"))
            return reply.pack()
        if kind == "delay":
            time.sleep(float(fault.get("seconds", 0.5)))
            return self.zone_answer(data)
        raise SystemExit(f"dns stub: unknown fault {kind!r}")

    def answer(self, data, tcp):
        try:
            request = DNSRecord.parse(data)
        except Exception:  # noqa: BLE001 - a request we cannot read gets no answer
            return None
        name = str(request.q.qname).rstrip(".").lower()
        emit("query", name=name, type=QTYPE.get(request.q.qtype), proto="tcp" if tcp else "udp")
        fault = self.faults.get(name)
        if fault:
            return self.fault_answer(data, fault, tcp)
        return self.zone_answer(data)

    def serve_udp(self):
        while True:
            data, peer = self.udp.recvfrom(65535)
            threading.Thread(target=self.udp_reply, args=(data, peer), daemon=True).start()

    def udp_reply(self, data, peer):
        out = self.answer(data, False)
        if out is not None:
            self.udp.sendto(out, peer)

    def serve_tcp(self):
        while True:
            conn, _ = self.tcp.accept()
            threading.Thread(target=self.tcp_reply, args=(conn,), daemon=True).start()

    def tcp_reply(self, conn):
        with conn:
            try:
                while True:
                    head = conn.recv(2, socket.MSG_WAITALL)
                    if len(head) < 2:
                        return
                    length = struct.unpack("!H", head)[0]
                    data = conn.recv(length, socket.MSG_WAITALL)
                    out = self.answer(data, True)
                    if out is not None:
                        conn.sendall(struct.pack("!H", len(out)) + out)
            except OSError:
                return

    def run(self, max_seconds):
        threading.Thread(target=self.serve_udp, daemon=True).start()
        threading.Thread(target=self.serve_tcp, daemon=True).start()
        emit("listening", port=self.port)
        time.sleep(max_seconds)
        emit("exit", reason="max-seconds")


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Dns_Stub, argv)


if __name__ == "__main__":
    sys.exit(main())
