import unittest

from vserver import packet, voice


class Client_Voice(unittest.TestCase):
    def test_voice_whisper_and_group_payloads_read_back(self):
        lists = bytes([2, 1]) + (5).to_bytes(8, "big") + (9).to_bytes(8, "big") + (12).to_bytes(2, "big")
        group = bytes([3, 1]) + (77).to_bytes(8, "big")
        cases = [
            # (type, flags, payload, expected subset)
            (packet.VOICE, 0, b"\x00\x07\x04abc",
             {"voice_id": 7, "codec": 4, "frames": 1, "data_hex": "616263", "trailer": None}),
            (packet.VOICE, 0x40, b"\x01\x00\x04ab\x25",
             {"voice_id": 256, "data_hex": "6162", "trailer": 37}),
            (packet.VOICE, 0x10, b"\x00\x01\x03\x0a" + b"xy",
             {"codec": 3, "frames": 2, "codec_parameter": 1, "data_hex": "7879"}),
            (packet.VOICE_WHISPER, 0x40, b"\x00\x02\x04" + lists + b"z\xfe",
             {"channels": [5, 9], "clients": [12], "data_hex": "7a", "trailer": 254}),
            (packet.VOICE_WHISPER, 0x20, b"\x00\x02\x05" + group,
             {"group": {"type": 3, "mode": 1, "target": 77}, "data_hex": ""}),
        ]
        for ptype, flags, payload, expected in cases:
            with self.subTest(payload=payload.hex()):
                read = voice.decode_client_voice(ptype, flags, payload)
                self.assertEqual({k: read.get(k) for k in expected}, expected)

    def test_cut_short_payloads_are_reported_not_raised(self):
        cases = [
            (packet.VOICE, 0, b"\x00"),
            (packet.VOICE, 0x10, b"\x00\x01\x04"),
            (packet.VOICE, 0x40, b"\x00\x01\x04"),
            (packet.VOICE_WHISPER, 0, b"\x00\x01\x04\x02"),
            (packet.VOICE_WHISPER, 0, b"\x00\x01\x04\x01\x00\x00"),
            (packet.VOICE_WHISPER, 0x20, b"\x00\x01\x04\x01\x02"),
        ]
        for ptype, flags, payload in cases:
            with self.subTest(payload=payload.hex()):
                self.assertIn("malformed", voice.decode_client_voice(ptype, flags, payload))


class Server_Voice(unittest.TestCase):
    def test_relayed_voice_layout(self):
        self.assertEqual(voice.build_server_voice(9, 3, 4, b"ab"), (b"\x00\x03\x00\x09\x04ab", 0))
        self.assertEqual(voice.build_server_voice(9, 3, 4, b"ab", ping=30), (b"\x00\x03\x00\x09\x04ab\x1e", 0x40))
        # CELT: the variant rides above the frame count in the byte after the header.
        self.assertEqual(voice.build_server_voice(1, 1, 3, b"", variant=2), (b"\x00\x01\x00\x01\x03\x11", 0x10))
        self.assertEqual(voice.build_server_voice(1, 1, 3, b""), (b"\x00\x01\x00\x01\x03", 0))


if __name__ == "__main__":
    unittest.main()
