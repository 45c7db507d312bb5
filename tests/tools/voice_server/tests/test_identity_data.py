import unittest

from vserver import identity_data

# The client's escape table applied to bytes.
_ESCAPE = {b"\\": b"\\\\", b"/": b"\\/", b" ": b"\\s", b"|": b"\\p", b"\a": b"\\a", b"\b": b"\\b", b"\f": b"\\f",
           b"\n": b"\\n", b"\r": b"\\r", b"\t": b"\\t", b"\v": b"\\v"}


def escape(data):
    return b"".join(_ESCAPE.get(bytes([c]), bytes([c])) for c in data)


class Signed_Badges(unittest.TestCase):
    def test_the_list_is_read_from_the_bytes_sent(self):
        signed_list = identity_data.signed_list_class()()
        # Signatures are bytes: every escaped byte, a NUL and bytes that are no UTF-8.
        signatures = [bytes(range(0, 32)) + b" |\\/=\xff\x80", b"\xc3\x28 sig"]
        for uuid, sign in zip(["c-3", "a 1"], signatures):
            badge = signed_list.badges.add()
            badge.badge.uuid, badge.badge.received, badge.sign, badge.sign_timestamp = uuid, 7, sign, 99
        raw = (b"updatemyvldata myvl_certificate=cert\\stext myvl_signed_badge=" +
               escape(signed_list.SerializeToString()) + b" myvl_avatar")
        event = identity_data.event(raw)
        self.assertEqual(event["certificate"], "cert text")
        self.assertEqual(event["avatar_hex"], "")
        self.assertEqual([(b["uuid"], b["sign_hex"], b["sign_timestamp"]) for b in event["signed_badges"]],
                         [("c-3", signatures[0].hex(), 99), ("a 1", signatures[1].hex(), 99)])

    def test_absent_bare_and_unparsable_lists(self):
        cases = [(b"updatemyvldata myvl_certificate=c", None, False), (b"updatemyvldata myvl_signed_badge", [], False),
                 (b"updatemyvldata myvl_signed_badge=\xff\xff\xff", None, True)]
        for raw, badges, error in cases:
            with self.subTest(raw=raw):
                event = identity_data.event(raw)
                self.assertEqual(event["signed_badges"], badges)
                self.assertEqual("signed_badges_error" in event, error)


class Avatar(unittest.TestCase):
    def test_the_avatar_records_images_are_read_and_absent_bare_and_unparsable_ones_told(self):
        record = identity_data.message_class("myvelmora_avatar_common.proto", identity_data.AVATAR_DATA)()
        for state, name in [(2, "https://avatars.example.test/a/online.png"), (3, "https://avatars.example.test/a/away.png")]:
            entry = record.info.map.add()
            entry.state, entry.name = state, name
        record.sign = b"\xff\x00 |"
        cases = [(b"updatemyvldata myvl_certificate=c myvl_avatar=" + escape(record.SerializeToString()),
                  [[2, "https://avatars.example.test/a/online.png"], [3, "https://avatars.example.test/a/away.png"]],
                  False),
                 (b"updatemyvldata myvl_certificate=c", None, False), (b"updatemyvldata myvl_avatar", [], False),
                 (b"updatemyvldata myvl_avatar=\xff\xff\xff", None, True)]
        for raw, avatar, error in cases:
            with self.subTest(raw=raw[:40]):
                event = identity_data.event(raw)
                self.assertEqual(event["avatar"], avatar)
                self.assertEqual("avatar_error" in event, error)
