import hashlib
import unittest

from vserver import packet


class Eax(unittest.TestCase):
    def test_published_eax_vector_with_the_tag_cut_to_8_bytes(self):
        # From the EAX mode paper's test vectors (empty message, 8-byte header).
        key = bytes.fromhex("233952DEE4D5ED5F9B9C6D6FF80FF478")
        nonce = bytes.fromhex("62EC67F9C3A4A407FCB2A8C49031A8B3")
        ciphertext, tag = packet.eax_seal(key, nonce, bytes.fromhex("6BFB914FD07EAE6B"), b"")
        self.assertEqual(ciphertext, b"")
        self.assertEqual(tag.hex().upper(), "E037830E8389F27B")

    def test_published_eax_vector_with_a_message(self):
        key = bytes.fromhex("91945D3F4DCBEE0BF45EF52255F095A4")
        nonce = bytes.fromhex("BECAF043B0A23D843194BA972C66DEBD")
        ciphertext, tag = packet.eax_seal(key, nonce, bytes.fromhex("FA3BFD4806EB53FA"), bytes.fromhex("F7FB"))
        self.assertEqual(ciphertext.hex().upper(), "19DD")
        self.assertEqual(tag.hex().upper(), "5C4C9331049D0BDA")


class Sealing(unittest.TestCase):
    def test_client_packet_round_trip_and_every_flipped_bit_fails(self):
        key, nonce = packet.pre_handshake_pair(packet.AES_128)
        datagram = packet.seal_client_packet(
            packet.build_client_packet(packet.COMMAND, 3, 7, b"clientinit x=1", packet.FLAG_NEWPROTOCOL), key, nonce)
        self.assertEqual(packet.open_client_packet(datagram, key, nonce), b"clientinit x=1")
        for index in range(len(datagram)):
            damaged = bytearray(datagram)
            damaged[index] ^= 0x01
            with self.subTest(byte=index):
                self.assertIsNone(packet.open_client_packet(damaged, key, nonce))

    def test_server_header_is_authenticated(self):
        key, nonce = packet.pre_handshake_pair(packet.AES_256)
        datagram = packet.seal_server_packet(packet.build_server_packet(packet.ACK, 9, b"\x00\x05"), key, nonce)
        self.assertEqual(len(datagram), 13)
        self.assertEqual(packet.open_server_packet(datagram, key, nonce), b"\x00\x05")
        datagram[10] ^= 0x80
        self.assertIsNone(packet.open_server_packet(datagram, key, nonce))

    def test_pre_handshake_pairs_come_from_one_constant(self):
        self.assertEqual(len(packet.DEFAULT_PRE_HANDSHAKE), 64)
        key, nonce = packet.pre_handshake_pair(packet.AES_128)
        self.assertEqual(key + nonce, packet.DEFAULT_PRE_HANDSHAKE[:32])
        key, nonce = packet.pre_handshake_pair(packet.AES_256)
        self.assertEqual(key + nonce, packet.DEFAULT_PRE_HANDSHAKE)
        with self.assertRaisesRegex(ValueError, "unknown value for Protocol_Encryption_Cipher"):
            packet.pre_handshake_pair(2)


class Key_Schedule(unittest.TestCase):
    IV = bytes(range(64))

    def test_client_command_key_of_id_0102(self):
        digest = hashlib.sha256(b"\x31\x02\x00\x00\x00\x00" + self.IV).digest()
        key, nonce = packet.derived_pair(0x31, packet.COMMAND, 0, 0x0102, self.IV, packet.AES_128)
        self.assertEqual(key, bytes([digest[0] ^ 1, digest[1] ^ 2]) + digest[2:16])
        self.assertEqual(nonce, digest[16:32])

    def test_aes256_uses_sha512_and_generation_low_32_bits(self):
        digest = hashlib.sha512(b"\x30\x00\x00\x00\x00\x02" + self.IV).digest()
        key, nonce = packet.derived_pair(0x30, packet.VOICE, 2 + (1 << 32), 0, self.IV, packet.AES_256)
        self.assertEqual((key, nonce), (digest[:32], digest[32:64]))

    def test_neighbouring_ids_differ_in_key_bytes_0_and_1_only(self):
        a = packet.derived_pair(0x30, packet.COMMAND, 0, 0x0102, self.IV, packet.AES_128)
        b = packet.derived_pair(0x30, packet.COMMAND, 0, 0x0103, self.IV, packet.AES_128)
        self.assertEqual(a[1], b[1])
        self.assertEqual(a[0][0], b[0][0])
        self.assertNotEqual(a[0][1], b[0][1])
        self.assertEqual(a[0][2:], b[0][2:])

    def test_mode3_set_up(self):
        crypto = packet.Crypto_State()
        secret, alpha, beta = b"s" * 32, b"a" * 32, b"b" * 32
        crypto.install_mode3(secret, alpha, beta)
        h = hashlib.sha512(secret).digest()
        self.assertEqual(crypto.shared_iv, hashlib.sha512(h[:32] + alpha + beta).digest())
        self.assertEqual(crypto.dummy_signature, hashlib.sha256(h[32:] + alpha + beta).digest()[:8])
        self.assertTrue(crypto.complete)

    def test_mode2_set_up(self):
        crypto = packet.Crypto_State()
        crypto.install_mode2(bytes(range(64)), bytes([0xFF]) * 64)
        iv = bytes(255 - i for i in range(64))
        self.assertEqual(crypto.shared_iv, iv)
        self.assertEqual(crypto.dummy_signature, hashlib.sha1(iv).digest()[:8])


class Ids_And_Generations(unittest.TestCase):
    def test_outgoing_ids_wrap_into_the_next_generation(self):
        ids = packet.Packet_Ids()
        self.assertEqual([ids.next(packet.COMMAND) for _ in range(3)], [(0, 0), (1, 0), (2, 0)])
        ids._last[packet.COMMAND] = (0xFFFD, 7)
        self.assertEqual(ids.reserve(packet.COMMAND, 3), (0xFFFE, 7))
        self.assertEqual(ids.next(packet.COMMAND), (1, 8))
        self.assertEqual(packet.Packet_Ids.following(0xFFFE, 7, 2), (0, 8))

    def test_incoming_generation_table(self):
        # (highest id, its generation, received id, expected generation)
        cases = [(10, 3, 65530, 2), (10, 3, 5, 3), (10, 3, 20, 3), (65530, 3, 4, 4), (10, 0, 65530, -1)]
        for hid, hgen, pid, expected in cases:
            with self.subTest(hid=hid, pid=pid):
                gens = packet.Incoming_Generations()
                gens.highest[packet.VOICE] = (hid, hgen)
                self.assertEqual(gens.generation(packet.VOICE, pid), expected)

    def test_first_ids_of_a_new_connection(self):
        gens = packet.Incoming_Generations()
        self.assertEqual(gens.generation(packet.VOICE, 0), 0)
        self.assertEqual(gens.generation(packet.VOICE, 0xFFFF), -1)
        self.assertEqual(gens.generation(packet.VOICE, 24574), 0)
        self.assertEqual(gens.generation(packet.VOICE, 24575), -1)

    def test_command_window_around_the_last_delivered_id(self):
        gens = packet.Incoming_Generations()
        gens.last_delivered[packet.COMMAND] = 100
        gens.highest[packet.COMMAND] = (100, 1)
        self.assertNotEqual(gens.generation(packet.COMMAND, (100 - 8191) % 65536), -1)
        self.assertEqual(gens.generation(packet.COMMAND, (100 - 8192) % 65536), -1)
        self.assertNotEqual(gens.generation(packet.COMMAND, 100 + 24575), -1)
        self.assertEqual(gens.generation(packet.COMMAND, 100 + 24576), -1)


if __name__ == "__main__":
    unittest.main()
