"""The server's traffic counts of a client and the check of the client's own figures against them."""

import unittest

from vserver import command_text, connection_info, packet


def report(**figures):
    """Every figure 0 except the ones given, in the form "packets_sent_control"."""
    values = {}
    for unit in ("packets", "bytes"):
        for direction in ("sent", "received"):
            for kind in connection_info.KINDS:
                name = "%s_%s_%s" % (unit, direction, kind)
                values["connection_" + name] = str(figures.get(name, 0))
    return values


class Counts(unittest.TestCase):
    def test_datagrams_count_by_kind_with_the_header_overhead(self):
        counts = connection_info.Traffic_Counts()
        counts.count("sent", packet.PONG, 10)
        counts.count("sent", packet.COMMAND, 100)
        counts.count("sent", packet.INIT1, 30)
        counts.count("received", packet.VOICE_WHISPER, 50)
        self.assertEqual(counts.packets["sent"], {"speech": 0, "keepalive": 1, "control": 2})
        self.assertEqual(counts.bytes["sent"], {"speech": 0, "keepalive": 38, "control": 186})
        self.assertEqual(counts.bytes["received"]["speech"], 78)


class Check(unittest.TestCase):
    def setUp(self):
        self.counts = connection_info.Traffic_Counts()
        for _ in range(5):
            self.counts.count("received", packet.COMMAND, 100)  # the client's five commands arrived here
        self.counts.count("sent", packet.PING, 20)

    def test_cases(self):
        cases = [
            ("agrees", report(packets_sent_control=5, bytes_sent_control=640, packets_received_keepalive=1,
                              bytes_received_keepalive=48), []),
            ("the report itself still on its way when written", report(packets_sent_control=4, bytes_sent_control=512,
                                                                      packets_received_keepalive=1,
                                                                      bytes_received_keepalive=48), []),
            ("more sent than arrived", report(packets_sent_control=6, bytes_sent_control=640,
                                              packets_received_keepalive=1, bytes_received_keepalive=48),
             ["connection_packets_sent_control=6, the server counted 5 received"]),
            ("received what was never sent", report(packets_sent_control=5, bytes_sent_control=640,
                                                    packets_received_keepalive=2, bytes_received_keepalive=48),
             ["connection_packets_received_keepalive=2, the server counted 1 sent"]),
            ("far behind", report(bytes_sent_control=640, packets_received_keepalive=1, bytes_received_keepalive=48),
             ["connection_packets_sent_control=0, the server counted 5 received"]),
        ]
        for name, values, problems in cases:
            with self.subTest(name):
                self.assertEqual(connection_info.check(values, self.counts, slack_packets=4), problems)

    def test_missing_figure(self):
        values = report(packets_sent_control=5, bytes_sent_control=640, packets_received_keepalive=1,
                        bytes_received_keepalive=48)
        del values["connection_bytes_received_speech"]
        self.assertEqual(connection_info.check(values, self.counts), ["connection_bytes_received_speech missing"])


class Pairs(unittest.TestCase):
    def test_every_parameter_in_order_with_duplicates(self):
        word, groups = command_text.parse_pairs("channelcreate  cpid=0 a=x\\sy a=z bare|id=1")
        self.assertEqual(word, "channelcreate")
        self.assertEqual(groups, [[["cpid", "0"], ["a", "x y"], ["a", "z"], ["bare", None]], [["id", "1"]]])


if __name__ == "__main__":
    unittest.main()
