"""The lossy path between two clients' stream connections: their candidates rewritten to the relay, what they
send carried to each other after the path's delay, RTP alone lost, and nobody else's datagrams carried."""

import json
import socket
import unittest

from vserver import lossy_path

STUN = b"\x00\x01\x00\x00" + b"\x21\x12\xa4\x42" + bytes(12)


def rtp(seq):
    return bytes([0x80, 96, seq >> 8, seq & 0xFF]) + bytes(8) + b"picture"


def rtcp():
    return bytes([0x81, 205, 0, 3]) + bytes(12)


def candidate(port, transport="udp", ip="127.0.0.1"):
    return "candidate:1 1 %s 2015363327 %s %d typ host" % (transport, ip, port)


class Lossy_Path_Test(unittest.TestCase):
    def setUp(self):
        self.sockets = []
        self.path = None

    def tearDown(self):
        if self.path:
            self.path.close()
        for s in self.sockets:
            s.close()

    def peer(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(2)
        self.sockets.append(s)
        return s

    def relay_port(self, routed):
        return int(routed.split()[5])

    def received(self, s, wait=0.5):
        got = []
        s.settimeout(wait)
        try:
            while True:
                got.append(s.recvfrom(65536))
        except socket.timeout:
            return got

    def test_the_two_clients_reach_each_other_only_through_the_relay_which_loses_rtp_alone(self):
        self.path = lossy_path.Lossy_Path({"one_way_ms": 20, "loss": 0.5, "seed": 3})
        amy, bob, stranger = self.peer(), self.peer(), self.peer()
        # amy's candidate arrives in her offer, Bob's in his trickled signalling.
        offer = self.path.route_description("2", "v=0\r\na=candidate:%s\r\na=candidate:%s\r\na=mid:0\r\n" % (
            candidate(amy.getsockname()[1])[10:], candidate(9, "tcp")[10:]))
        lines = [l for l in offer.split("\r\n") if l.startswith("a=candidate:")]
        self.assertEqual(len(lines), 1, offer)   # the TCP one is gone
        to_amy = self.relay_port(lines[0][2:])
        to_bob = self.relay_port(json.loads(self.path.route_text(
            "3", json.dumps({"cmd": "iceCandidate", "args": {"sdp": candidate(bob.getsockname()[1]), "mid": "0"}})))["args"]["sdp"])
        self.assertNotIn(to_amy, (amy.getsockname()[1], to_bob))

        # What amy sends towards Bob's relay port reaches Bob from amy's relay port, and back; STUN and RTCP whole.
        amy.sendto(STUN, ("127.0.0.1", to_bob))
        self.assertEqual(bob.recvfrom(65536), (STUN, ("127.0.0.1", to_amy)))
        bob.sendto(rtcp(), ("127.0.0.1", to_amy))
        self.assertEqual(amy.recvfrom(65536), (rtcp(), ("127.0.0.1", to_bob)))
        # RTP loses about half, in the order sent; a stranger's datagrams go nowhere.
        for seq in range(200):
            amy.sendto(rtp(seq), ("127.0.0.1", to_bob))
        stranger.sendto(STUN, ("127.0.0.1", to_bob))
        got = [data for data, _ in self.received(bob)]
        self.assertTrue(60 < len(got) < 140, len(got))
        self.assertEqual(got, sorted(got))
        self.assertNotIn(STUN, got)
        self.assertEqual(self.path.figures()["lost"], 200 - len(got))

    def test_candidates_no_road_of_the_relay_carries_are_dropped_and_other_texts_pass_unchanged(self):
        self.path = lossy_path.Lossy_Path({"one_way_ms": 0})
        for dropped in (candidate(5000, "tcp"), candidate(5000, ip="10.1.2.3"), candidate(0), "candidate:1 1 udp"):
            with self.subTest(candidate=dropped):
                self.assertIsNone(self.path.route_text("2", json.dumps({"cmd": "iceCandidate", "args": {"sdp": dropped}})))
        for kept in ('{"cmd": "iceCandidate", "args": {"sdp": ""}}', "not json", '{"cmd": "error", "args": 3}'):
            with self.subTest(text=kept):
                self.assertEqual(self.path.route_text("2", kept), kept)

    def test_settings_it_does_not_know_or_cannot_keep_are_refused(self):
        for settings in ({"loss": 1}, {"loss": -0.1}, {"one_way_ms": -5}, {"lost": 0.1}):
            with self.subTest(settings=settings):
                self.assertRaises(ValueError, lossy_path.Lossy_Path, settings)


if __name__ == "__main__":
    unittest.main()
