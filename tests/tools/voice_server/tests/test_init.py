import random
import unittest

from tests import client_model
from vserver import init_exchange, packet

KEY = init_exchange.Puzzle_Key(rng=random.Random(1))
TEXT = "clientinitiv alpha=AAAAAAAAAAAAAA== omega=x ot=1 ip c=1"


def server(**settings):
    return init_exchange.Init_Server(init_exchange.Init_Settings(**settings), KEY, random.Random(2))


def step2(step1):
    return client_model.client_init(2, step1[12:32])


class Steps(unittest.TestCase):
    def run_to_puzzle(self, init):
        (step1,), _ = init.handle(client_model.step0())
        (step3,), _ = init.handle(step2(step1))
        return step1, step3

    def test_full_exchange_reports_the_text_and_cipher(self):
        init = server(level=300)
        step1, step3 = self.run_to_puzzle(init)
        self.assertEqual(step1[:8], b"VL3INIT1")
        self.assertEqual((len(step1), step1[10], step1[11], step1[32], step1[33:35]), (35, 0x88, 1, 1, b"\x00\x03"))
        self.assertEqual((len(step3), step3[11], int.from_bytes(step3[140:144], "big")), (244, 3, 300))
        replies, events = init.handle(client_model.step4_from_puzzle(step3, TEXT))
        self.assertEqual(replies, [])
        done = [e for e in events if e["event"] == "init_done"][0]
        self.assertEqual((done["text"], done["cipher"]), (TEXT, 1))
        self.assertTrue(init.done)

    def test_step1_without_cipher_set(self):
        (step1,), _ = server(ciphers=None).handle(client_model.step0())
        self.assertEqual(len(step1), 32)

    def test_step0_fields_are_reported(self):
        _, events = server().handle(client_model.step0(timestamp=1700000001, counter=0x01020304))
        self.assertEqual((events[0]["timestamp"], events[0]["counter"], events[0]["marker"]),
                         (1700000001, 0x01020304, "0001000000000000"))

    def test_wrong_answers_and_echoes_get_no_reply(self):
        init = server(level=50)
        step1, step3 = self.run_to_puzzle(init)
        bad_echo = client_model.client_init(2, bytes(20))
        answer = bytearray(client_model.step4_from_puzzle(step3, TEXT))
        wrong_y = bytearray(answer)
        wrong_y[18 + 232 + 63] ^= 1
        wrong_echo = bytearray(answer)
        wrong_echo[18 + 200] ^= 1
        for name, datagram in (("echo", bad_echo), ("y", wrong_y), ("puzzle", wrong_echo),
                               ("short", answer[:313]), ("step 6", client_model.client_init(6, bytes(20)))):
            with self.subTest(name):
                replies, events = init.handle(bytes(datagram))
                self.assertEqual(replies, [])
                self.assertEqual(events[-1]["event"], "init_rejected")
        self.assertFalse(init.done)

    def test_harder_puzzle_then_done(self):
        init = server(level=20, actions={4: ["harder:40", "answer"]})
        _, step3 = self.run_to_puzzle(init)
        (step5,), _ = init.handle(client_model.step4_from_puzzle(step3, TEXT))
        self.assertEqual((len(step5), step5[11], int.from_bytes(step5[140:144], "big")), (244, 5, 40))
        replies, events = init.handle(client_model.step4_from_puzzle(step5, TEXT))
        self.assertEqual(replies, [])
        self.assertTrue(init.done)


class Scripted_Answers(unittest.TestCase):
    def test_restart_error_silence_and_raw_in_order(self):
        init = server(actions={0: ["restart", "error:66051", "silent", "raw:0102", "answer"]})
        replies = [init.handle(client_model.step0(counter=n))[0] for n in range(6)]
        self.assertEqual(replies[0], [b"VL3INIT1\x00\x65\x88\x7f\x00"])
        error = replies[1][0]
        self.assertEqual((len(error), error[10], error[11], error[12:16]), (16, 0xC8, 1, b"\x00\x01\x02\x03"))
        self.assertEqual(replies[2], [])
        self.assertEqual(replies[3], [b"\x01\x02"])
        self.assertEqual(len(replies[4][0]), 35)
        self.assertEqual(len(replies[5][0]), 35)  # the last action stays in force

    def test_not_an_init_packet(self):
        replies, events = server().handle(b"VL3INIT2" + bytes(30))
        self.assertEqual((replies, events[0]["event"]), ([], "init_rejected"))


class Puzzle_Key(unittest.TestCase):
    def test_answer_matches_plain_squaring(self):
        rng = random.Random(5)
        self.assertEqual(KEY.n.bit_length(), 512)
        for level in (0, 1, 2, 17, 1000):
            x = KEY.draw(rng)
            with self.subTest(level=level):
                self.assertEqual(KEY.answer(x, level), client_model.solve(x, KEY.n, level))
        self.assertEqual(KEY.answer(5, -3), 5)


if __name__ == "__main__":
    unittest.main()
