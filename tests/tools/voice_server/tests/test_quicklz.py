import json
import os
import random
import unittest

from vserver import quicklz

VECTORS = os.path.join(os.path.dirname(__file__), "quicklz_vectors.json")


class Reference_Vectors(unittest.TestCase):
    def test_every_vector_both_ways(self):
        with open(VECTORS) as f:
            vectors = json.load(f)
        self.assertEqual(len(vectors), 31)
        for vector in vectors:
            with self.subTest(vector["name"]):
                data = bytes.fromhex(vector["input_hex"])
                block = bytes.fromhex(vector["compressed_hex"])
                self.assertEqual(quicklz.decompress(block), data)
                self.assertEqual(quicklz.compress(data), block)

    def test_padding_bytes_of_tiny_blocks_are_not_read(self):
        block = bytearray.fromhex("450c01000000806100000000")
        block[8:12] = b"\xff\xee\xdd\xcc"
        self.assertEqual(quicklz.decompress(bytes(block)), b"a")


class Round_Trips(unittest.TestCase):
    def test_random_and_repetitive_inputs(self):
        rng = random.Random(7)
        for size in (1, 2, 10, 11, 12, 50, 215, 216, 217, 1000, 5000):
            for kind in ("random", "text", "runs"):
                if kind == "random":
                    data = bytes(rng.getrandbits(8) for _ in range(size))
                elif kind == "text":
                    words = [b"clientnickname", b"cid=", b"channel_name=Lobby", b"\\s", b"|"]
                    data = b" ".join(rng.choice(words) for _ in range(size))[:size]
                else:
                    data = b"".join(bytes([rng.getrandbits(2)]) * rng.randint(1, 40) for _ in range(size))[:size]
                with self.subTest(kind=kind, size=size):
                    self.assertEqual(quicklz.decompress(quicklz.compress(data)), data)

    def test_empty_input_is_refused(self):
        with self.assertRaises(ValueError):
            quicklz.compress(b"")


class Refused_Blocks(unittest.TestCase):
    TEXT = b"channellist cid=1 pid=0 channel_order=0 channel_name=Lobby " * 40

    def test_block_longer_than_the_bytes_given(self):
        block = quicklz.compress(self.TEXT)
        with self.assertRaises(quicklz.QuickLZ_Error):
            quicklz.decompress(block[:-1])

    def test_cut_headers(self):
        for block in (b"", b"\x47\x00\x00", b"\x45\x05"):
            with self.subTest(block=block.hex()):
                with self.assertRaises(quicklz.QuickLZ_Error):
                    quicklz.decompress(block)

    def test_announced_size_above_the_limit(self):
        block = quicklz.compress(self.TEXT)
        with self.assertRaises(quicklz.QuickLZ_Error):
            quicklz.decompress(block, limit=len(self.TEXT) - 1)
        self.assertEqual(quicklz.decompress(block, limit=len(self.TEXT)), self.TEXT)

    def test_damaged_bodies_fail_cleanly_or_decode_to_the_stated_size(self):
        # Every corruption either decodes to exactly the announced size or raises QuickLZ_Error.
        rng = random.Random(3)
        block = quicklz.compress(self.TEXT)
        header = 9
        for _ in range(3000):
            damaged = bytearray(block)
            for _ in range(rng.randint(1, 3)):
                damaged[rng.randrange(header, len(damaged))] = rng.getrandbits(8)
            try:
                out = quicklz.decompress(bytes(damaged))
            except quicklz.QuickLZ_Error:
                continue
            self.assertEqual(len(out), len(self.TEXT))

    def test_match_on_a_slot_never_set(self):
        # control word: token 0 is a match; slot 0x123 was never entered
        body = (0x80000001).to_bytes(4, "little") + bytes([0x31, 0x12]) + bytes(20)
        n = 30
        block = bytes([0x45, 3 + len(body), n]) + body
        with self.assertRaises(quicklz.QuickLZ_Error):
            quicklz.decompress(block)


if __name__ == "__main__":
    unittest.main()
