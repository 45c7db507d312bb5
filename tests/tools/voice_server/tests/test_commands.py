import unittest

from vserver import command_text, commands, packet, quicklz, session


def sender(mtu=500, window=0, **policy):
    crypto = packet.Crypto_State()
    return commands.Command_Sender(packet.Packet_Ids(), crypto, commands.Resend_Policy(**policy), mtu, window), crypto


def open_all(crypto, kept):
    key, nonce = crypto.pre_pair()
    return [(k.datagram[10], packet.open_server_packet(k.datagram, key, nonce)) for k in kept]


class Splitting(unittest.TestCase):
    def test_chunk_lengths_keep_three_bytes_for_the_last_fragment(self):
        room = 500 - 11
        cases = [(room, [room]), (room + 1, [room - 2, 3]), (room + 2, [room - 2, 4]), (room + 3, [room, 3]),
                 (2 * room + 1, [room, room - 2, 3])]
        for length, expected in cases:
            with self.subTest(length=length):
                self.assertEqual(commands.split_lengths(length, 500), expected)

    def test_long_command_leaves_as_a_marked_run_of_consecutive_ids(self):
        send, crypto = sender()
        text = bytes(range(256)) * 5
        kept = send.prepare(text)
        self.assertEqual([k.packet_id for k in kept], [0, 1, 2])
        opened = open_all(crypto, kept)
        self.assertEqual([t & 0xF0 for t, _ in opened], [0x30, 0x20, 0x30])
        self.assertEqual(b"".join(p for _, p in opened), text)
        self.assertTrue(all(len(k.datagram) <= 500 for k in kept))

    def test_compressed_command_marks_only_the_first_fragment(self):
        send, crypto = sender(mtu=120)
        text = ("channellist cid=%d channel_name=Room\\s%d|" * 40 % tuple(range(80))).encode()
        kept = send.prepare(text, compress=True)
        opened = open_all(crypto, kept)
        self.assertGreater(len(kept), 2)
        self.assertEqual(opened[0][0] & 0x50, 0x50)
        self.assertTrue(all(t & 0x40 == 0 for t, _ in opened[1:]))
        self.assertEqual(quicklz.decompress(b"".join(p for _, p in opened)), text)


class Resends(unittest.TestCase):
    def test_schedule_grows_until_acknowledged(self):
        send, _ = sender(base_ms=100, factor=2.0, max_ms=300)
        send.prepare(b"clientupdate", now=0)
        self.assertEqual([a for a, _ in send.sendable(0)], ["send"])
        self.assertEqual(send.sendable(99), [])
        due = []
        for now in range(100, 1200, 10):
            due += [now for action, _ in send.sendable(now) if action == "resend"]
        self.assertEqual(due, [100, 300, 600, 900])
        self.assertTrue(send.acknowledge(packet.COMMAND, 0))
        self.assertFalse(send.acknowledge(packet.COMMAND, 0))
        self.assertEqual(send.sendable(100000), [])

    def test_gives_up_after_max_count(self):
        send, _ = sender(base_ms=10, factor=1.0, max_count=2)
        send.prepare(b"clientupdate", now=0)
        actions = [a for now in range(0, 100, 10) for a, _ in send.sendable(now)]
        self.assertEqual(actions, ["send", "resend", "resend", "gave_up"])

    def test_window_holds_commands_until_acks_arrive(self):
        send, _ = sender(window=2)
        for n in range(4):
            send.prepare(b"cmd n=%d" % n)
        self.assertEqual([k.packet_id for a, k in send.sendable(0)], [0, 1])
        send.acknowledge(packet.COMMAND, 0)
        self.assertEqual([k.packet_id for a, k in send.sendable(1)], [2])

    def test_a_long_command_goes_out_a_window_at_a_time_and_only_what_is_in_flight_is_resent(self):
        # A session's default: a 2,000-fragment command never bursts past what a client's socket holds.
        window = session.Session_Settings().window
        send, _ = sender(window=window, base_ms=500, factor=1.0)
        made = send.prepare(bytes(2000 * 489))
        self.assertEqual(len(made), 2000)
        first = [k.packet_id for a, k in send.sendable(0)]
        self.assertEqual(first, list(range(window)))
        for pid in first[:10]:
            send.acknowledge(packet.COMMAND, pid)
        self.assertEqual([k.packet_id for a, k in send.sendable(1)], list(range(window, window + 10)))
        # Due: the unacknowledged rest of the first burst, oldest first, then the ten sent at 1; nothing waiting.
        self.assertEqual([(a, k.packet_id) for a, k in send.sendable(500)],
                         [("resend", pid) for pid in range(10, window)])
        self.assertEqual([(a, k.packet_id) for a, k in send.sendable(501)],
                         [("resend", pid) for pid in range(window, window + 10)])
        # Acknowledged ones stay forgotten, the rest come due on their new schedule.
        for pid in range(10, window + 10):
            send.acknowledge(packet.COMMAND, pid)
        self.assertEqual(send.next_due(), 0)
        self.assertEqual([k.packet_id for a, k in send.sendable(600)], list(range(window + 10, 2 * window + 10)))
        self.assertEqual(send.pending(), 2000 - window - 10)


class Receiving(unittest.TestCase):
    def setUp(self):
        self.receiver = commands.Command_Receiver(packet.Incoming_Generations())

    def deliver(self, pid, payload, flags=0):
        new = self.receiver.insert(packet.COMMAND, pid, flags, payload)
        delivered, errors = self.receiver.take(packet.COMMAND)
        return new, [d.text for d in delivered], errors

    def test_out_of_order_and_duplicates(self):
        self.assertEqual(self.deliver(1, b"second"), (True, [], []))
        self.assertEqual(self.deliver(1, b"second"), (False, [], []))
        self.assertEqual(self.deliver(0, b"first"), (True, [b"first", b"second"], []))
        self.assertEqual(self.deliver(0, b"first"), (False, [], []))

    def test_fragment_run_waits_for_its_middle(self):
        self.deliver(0, b"abc", 0x10)
        self.assertEqual(self.deliver(2, b"ghi", 0x10)[1], [])
        self.assertEqual(self.deliver(1, b"def")[1], [b"abcdefghi"])

    def test_compressed_run_and_refused_blocks(self):
        text = b"notifycliententerview clid=5 " * 30
        block = quicklz.compress(text)
        self.deliver(0, block[:10], 0x50)
        self.assertEqual(self.deliver(1, block[10:], 0x10)[1], [text])
        # a block whose stated length misses the joined payload by one byte is dropped, delivery goes on
        new, texts, errors = self.deliver(2, block + b"x", 0x40)
        self.assertEqual(texts, [])
        self.assertEqual(len(errors), 1)
        self.assertEqual(self.deliver(3, b"after")[1], [b"after"])


if __name__ == "__main__":
    unittest.main()


class Building(unittest.TestCase):
    def test_groups_are_escaped_and_joined(self):
        text = command_text.build_groups("notifyfilelist", [
            [["cid", 5], ["path", "/a b|c"], ["return_code", None]],
            {"name": "x\ny", "size": 0, "empty": ""}])
        self.assertEqual(text, "notifyfilelist cid=5 path=\\/a\\sb\\pc return_code|name=x\\ny size=0 empty")
        word, groups = command_text.parse(text)
        self.assertEqual((word, groups[0]["path"], groups[1]["name"]), ("notifyfilelist", "/a b|c", "x\ny"))
        self.assertEqual(command_text.build_groups("rd", []), "rd")
