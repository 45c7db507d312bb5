"""The server as a process on loopback, driven by the wire model of the client and by control lines."""

import json
import os
import queue
import socket
import subprocess
import sys
import threading
import time
import unittest

from tests import client_model
from vserver import packet

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "voice_server.py")
TEXT = "clientinitiv alpha=AAAAAAAAAAAAAA== omega=x ot=1 ip c=0"


def has_ipv6():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Server_Process:
    def __init__(self, config, host="127.0.0.1", max_seconds=60):
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--host", host, "--max-seconds", str(max_seconds), "--config", json.dumps(config)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = queue.Queue()
        self.seen = []  # every event taken from the queue so far
        threading.Thread(target=self._read, daemon=True).start()
        # A start on a loaded machine (the interpreter and its imports) can take longer than a step.
        self.port = self.wait_for("listening", timeout=60)["port"]

    def _read(self):
        for line in self.process.stdout:
            self.events.put(json.loads(line))

    def wait_for(self, name, timeout=10, **fields):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                event = self.events.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append(event)
            if event["event"] == name and all(event.get(k) == v for k, v in fields.items()):
                return event
        raise AssertionError("no %s event" % name)

    def all(self, name):
        """Every event of that name so far."""
        while True:
            try:
                self.seen.append(self.events.get_nowait())
            except queue.Empty:
                return [e for e in self.seen if e["event"] == name]

    def control(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stdin.close()


def run_init(client, server):
    client.send_raw(client_model.step0())
    step1 = client.receive()
    client.send_raw(client_model.client_init(2, step1[12:32]))
    step3 = client.receive()
    client.send_raw(client_model.step4_from_puzzle(step3, TEXT))
    return server.wait_for("init_done")


class Loopback(unittest.TestCase):
    def test_init_then_commands_under_30_percent_loss_both_ways(self):
        rules = [{"action": "drop", "probability": 0.3, "types": ["COMMAND", "ACK"]}]
        server = Server_Process({"init": {"level": 100}, "faults": [], "session": {"resend": {"base_ms": 60,
                                 "factor": 1.2, "max_ms": 200}}})
        client = client_model.Wire_Client(server.port)
        try:
            done = run_init(client, server)
            self.assertEqual(done["cipher"], 0)
            server.control(cmd="faults", rules=rules, seed=4)
            server.wait_for("done", cmd="faults")
            count = 200
            for n in range(count):
                client.send_command("clientupdate n=%d" % n)
            server.control(cmd="send_many", count=count, prefix="notifytest")
            received = []
            deadline = time.monotonic() + 30
            last_resend = time.monotonic()
            while (len(received) < count or client.unacked) and time.monotonic() < deadline:
                datagram = client.receive(0.05)
                if datagram:
                    received += client.handle(datagram)
                if time.monotonic() - last_resend > 0.1:
                    client.resend_unacked()
                    last_resend = time.monotonic()
            self.assertEqual(received, ["notifytest n=%d" % n for n in range(count)])
            server.control(cmd="status")
            status = server.wait_for("done", cmd="status")
            self.assertEqual(status["current"]["received_commands"], count)
            commands = server.all("command")
            self.assertEqual([c["text"] for c in commands], ["clientupdate n=%d" % n for n in range(count)])
            self.assertGreater(status["faults"][0]["hits"], 50)
        finally:
            client.close()
            server.stop()

    def test_installed_keys_echo_and_unencrypted_control(self):
        server = Server_Process({"session": {"echo": True, "unencrypted_control": True}})
        client = client_model.Wire_Client(server.port, client_id=7)
        try:
            run_init(client, server)
            iv, signature = bytes(range(64)), b"\x01\x02\x03\x04\x05\x06\x07\x08"
            server.control(cmd="keys", iv_hex=iv.hex(), signature_hex=signature.hex())
            self.assertEqual(server.wait_for("done", cmd="keys")["signature_hex"], signature.hex())
            client.crypto.install(iv, signature)
            client.send_command("clientupdate client_input_muted=1")
            self.assertEqual(server.wait_for("command")["key"], "derived")
            echoed, acked = [], False
            deadline = time.monotonic() + 5
            while (not echoed or not acked) and time.monotonic() < deadline:
                datagram = client.receive(0.1)
                if datagram is None:
                    continue
                acked = acked or (datagram[10] == packet.ACK | packet.FLAG_UNENCRYPTED
                                  and datagram[0:8] == signature)
                echoed += client.handle(datagram)
            self.assertTrue(acked)
            self.assertEqual(echoed, ["clientupdate client_input_muted=1"])
            ping = packet.build_client_packet(packet.PING, 0, 7, b"", packet.FLAG_UNENCRYPTED, signature)
            client.send_raw(ping)
            pong = client.receive()
            self.assertEqual((pong[10], pong[0:8], pong[11:13]), (packet.PONG | 0x80, signature, b"\x00\x00"))
            wrong = packet.build_client_packet(packet.PING, 1, 7, b"", packet.FLAG_UNENCRYPTED, bytes(8))
            client.send_raw(wrong)
            self.assertEqual(server.wait_for("drop")["reason"], "wrong dummy signature")
        finally:
            client.close()
            server.stop()

    def test_a_known_client_from_a_new_address_keeps_its_session(self):
        server = Server_Process({})
        client = client_model.Wire_Client(server.port, client_id=9)
        moved = client_model.Wire_Client(server.port, client_id=9)
        try:
            run_init(client, server)
            client.send_command("first")
            server.wait_for("command", text="first")
            moved.ids = client.ids  # the same client, numbering on
            moved.send_command("second")
            changed = server.wait_for("address_changed")
            self.assertNotEqual(changed["from"], changed["to"])
            self.assertEqual(server.wait_for("command")["text"], "second")
        finally:
            client.close()
            moved.close()
            server.stop()

    def test_a_client_that_connects_again_from_its_address_gets_a_new_session(self):
        server = Server_Process({})
        client = client_model.Wire_Client(server.port)
        try:
            run_init(client, server)
            # The client's second connection, from the same socket: INIT from its first step again.
            self.assertIsNotNone(run_init(client, server))
            self.assertEqual(len(server.all("session_replaced")), 1)
            self.assertEqual(len(server.all("session")), 2)
        finally:
            client.close()
            server.stop()

    def test_silent_server_and_error_form(self):
        server = Server_Process({"init": {"actions": {"0": ["silent", "error:1806"]}}})
        client = client_model.Wire_Client(server.port)
        try:
            client.send_raw(client_model.step0(counter=1))
            self.assertIsNone(client.receive(0.3))
            self.assertEqual(server.wait_for("init_in")["counter"], 1)
            client.send_raw(client_model.step0(counter=2))
            error = client.receive()
            self.assertEqual((len(error), error[10] & 0x40, int.from_bytes(error[12:16], "big")), (16, 0x40, 1806))
        finally:
            client.close()
            server.stop()

    @unittest.skipUnless(has_ipv6(), "no IPv6 loopback")
    def test_ipv6_loopback_and_crafted_packets(self):
        server = Server_Process({}, host="::1")
        client = client_model.Wire_Client(server.port, host="::1")
        try:
            run_init(client, server)
            server.control(cmd="send_packet", type="COMMAND", text="dummy_connectionlost", flags=0x20)
            datagram = client.receive()
            self.assertEqual(client.open(datagram)[3], b"dummy_connectionlost")
        finally:
            client.close()
            server.stop()

    def test_time_limit_ends_the_server(self):
        server = Server_Process({}, max_seconds=0.5)
        self.assertEqual(server.wait_for("exit")["reason"], "max-seconds")
        self.assertEqual(server.process.wait(timeout=5), 0)
        server.stop()


if __name__ == "__main__":
    unittest.main()
