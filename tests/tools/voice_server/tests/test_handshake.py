"""The server's handshake pieces (command text, identity key records, settings, key chains) and the handshake
served on loopback to the wire model of the client. The client's own handshake is checked against this server
from C++ (deps/velmora_client_lib/tests)."""

import base64
import hashlib
import time
import unittest

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519

from tests import client_model
from tests.test_loopback import Server_Process
from vserver import command_text, handshake, packet, settings

ROOT = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718"


class Pieces(unittest.TestCase):
    def test_command_text_escapes_and_parses(self):
        value = "a b|c\\d/e\n\t"
        text = command_text.build("word", [("k", value), ("bare", None), ("n", "1")])
        self.assertEqual(text, "word k=a\\sb\\pc\\\\d\\/e\\n\\t bare n=1")
        word, groups = command_text.parse(text + "|k=2")
        self.assertEqual(word, "word")
        self.assertEqual(groups, [{"k": value, "bare": None, "n": "1"}, {"k": "2"}])

    def test_identity_key_record_round_trip(self):
        key = ec.generate_private_key(ec.SECP256R1()).public_key()
        record = handshake.export_public(key)
        self.assertEqual(record[:7], b"\x30" + bytes([len(record) - 2]) + b"\x03\x02\x07\x00\x02")
        self.assertEqual(handshake.import_public(record).public_numbers(), key.public_numbers())
        with self.assertRaises(ValueError):
            handshake.import_public(b"\x04\x00")

    def test_the_own_client_enters_with_the_state_its_clientinit_set(self):
        entry = "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=amy"
        came = {"client_input_muted": "1", "client_output_muted": "0", "client_away": "1", "client_away_message": "at lunch"}
        for text, own, params, expected in [
                (entry, "2", came, entry + " client_input_muted=1 client_away=1 client_away_message=at\\slunch"),
                (entry, "2", {"client_input_muted": "0"}, entry),
                (entry + " client_input_muted=0", "2", came, entry + " client_input_muted=0 client_away=1 client_away_message=at\\slunch"),
                (entry, "3", came, entry),                      # another client
                ("notifyhello clid=2", "2", came, "notifyhello clid=2")]:
            self.assertEqual(handshake.own_entry_as_it_came(text, own, params), expected)

    def test_settings_come_from_the_header(self):
        self.assertEqual(len(settings.PRE_HANDSHAKE), 64)
        self.assertEqual(packet.DEFAULT_PRE_HANDSHAKE, settings.PRE_HANDSHAKE)
        self.assertEqual(len(settings.VERSION_SIGNING_KEY), 32)
        self.assertEqual(len(settings.IDENTITY_PROOF_LABEL), 13)

    def test_chain_key_of_the_last_block_matches_its_scalar(self):
        import nacl.bindings as sodium
        root = int.from_bytes(bytes.fromhex(ROOT), "little")
        chain = handshake.Key_Chain(root, lambda n: bytes(range(n)), 1700000000)
        # Derive the public key the way a reader does: h * K + parent, block by block.
        parent = handshake.base_point_times(root)
        pos = 1
        for _ in range(2):
            key = chain.data[pos + 1:pos + 33]
            ctype = chain.data[pos + 33]
            end = pos + 33 + 9 + (4 if ctype == handshake.INTERMEDIATE else 0)
            end = chain.data.index(b"\0", end) + 1
            h = handshake.clamp(hashlib.sha512(key + chain.data[pos + 33:end]).digest())
            parent = sodium.crypto_core_ed25519_add(sodium.crypto_scalarmult_ed25519_noclamp(h, key), parent)
            pos = end
        self.assertEqual(pos, len(chain.data))
        self.assertEqual(parent, chain.last_public)

    def test_an_account_identity_checks_under_the_root_only_with_its_creation_time_as_signed(self):
        root = int.from_bytes(bytes.fromhex(ROOT), "little")
        chain = handshake.Key_Chain(root, lambda n: bytes(range(n)), 1700000000)
        root_public = handshake.base_point_times(root)
        signer = handshake.chain_last_key(chain.data, root_public)
        self.assertEqual(signer, chain.last_public)
        for broken in (b"", chain.data[:1], b"\x02" + chain.data[1:], chain.data[:-1]):
            self.assertIsNone(handshake.chain_last_key(broken, root_public), broken.hex())
        user, account, created = bytes(range(32)), b"\x01" + bytes(32), 1600000000
        signature = handshake.sign_with_scalar(
            chain.last_scalar, handshake.identity_message(user, str(created), account), b"prefix")
        byte_reversed = str(int.from_bytes(created.to_bytes(8, "big"), "little"))
        for text, holds in ((str(created), True), (byte_reversed, False), (str(created + 1), False), ("", False),
                            ("-1", False), (str(1 << 64), False)):
            message = handshake.identity_message(user, text, account)
            self.assertEqual(message is not None and handshake.verify_ed25519(signer, message, signature), holds, text)


def b64(data):
    return base64.b64encode(bytes(data)).decode()


class Served(unittest.TestCase):
    """Mode 3 on loopback: the reply after INIT, keys on both sides, initserver, notifications, error answers."""

    def test_handshake_initserver_notifications_and_error_answer(self):
        config = {"init": {"level": 10}, "session": {"mtu": 200},
                  "handshake": {"mode": 3, "root_private_hex": ROOT, "after_initserver": ["notifyhello n=1 who={client_nickname}"],
                                "errors": {"clientupdate": {"id": 2568, "msg": "insufficient permissions"}},
                                "replies": {"clientmove": ["notifyclientmoved clid=1 ctid=2 return_code={return_code}",
                                                           "notifyhello n=2"]}}}
        server = Server_Process(config)
        client = client_model.Wire_Client(server.port)
        try:
            identity = ec.generate_private_key(ec.SECP256R1())
            alpha = bytes(range(10))
            text = "clientinitiv alpha=%s omega=%s ot=1 a=1 ip c=0" % (
                b64(alpha), b64(handshake.export_public(identity.public_key())))
            client.send_raw(client_model.step0())
            step1 = client.receive()
            client.send_raw(client_model.client_init(2, step1[12:32]))
            step3 = client.receive()
            client.send_raw(client_model.step4_from_puzzle(step3, text))
            reply_event = server.wait_for("handshake", step="reply")
            self.assertGreater(len(reply_event["ids"]), 1)  # the mtu splits the answer

            texts = self._collect(client, 1)
            word, groups = command_text.parse(texts[0])
            self.assertEqual(word, "initivxalpha")
            params = groups[0]

            own = x25519.X25519PrivateKey.generate()
            epsilon = own.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            now = int(time.time())
            proof = identity.sign(epsilon + now.to_bytes(8, "big"), ec.ECDSA(hashes.SHA256()))
            client.send_command(command_text.build("clientivxalpha", [("epsilon", b64(epsilon)),
                                                                      ("proof", b64(proof)), ("time", str(now))]))
            secret = hashlib.sha256(own.exchange(x25519.X25519PublicKey.from_public_bytes(
                base64.b64decode(params["epsilon"])))).digest()
            client.crypto.install_mode3(secret, hashlib.sha256(alpha).digest(), base64.b64decode(params["beta"]))
            self.assertTrue(server.wait_for("handshake", step="clientivxalpha")["proof_ok"])

            # A held clientinit waits for its initserver until the release, which sends it and what follows it.
            server.control(cmd="initserver_hold")
            server.wait_for("done", cmd="initserver_hold")  # the switch is on before the clientinit comes
            client.send_command("clientinit client_nickname=the\\stester hwid=hw")
            self.assertEqual(server.wait_for("clientinit")["keys"], True)
            self.assertEqual(server.wait_for("initserver_held")["nickname"], "the tester")
            self.assertEqual(self._collect(client, 1, timeout=1.0), [])
            server.control(cmd="initserver_hold", on=False)
            self.assertEqual(server.wait_for("done", cmd="initserver_hold", released=1)["released"], 1)
            texts = self._collect(client, 2)
            self.assertTrue(texts[0].startswith("initserver "), texts[0])
            self.assertIn(" acn=the\\stester", texts[0])
            # The nickname the client gave fills the scripted notifications, escaped as it was sent.
            self.assertEqual(texts[1], "notifyhello n=1 who=the\\stester")

            # The last return_code is echoed: it is the one that carries the client's own code and the caller's.
            client.send_command("clientupdate client_away=1 return_code=7 return_code=__3_7")
            client.send_command("channelsubscribeall return_code=a\\sb")
            client.send_command("channelsubscribe cid=1|cid=2 return_code=x return_code=__1_x")
            # A word that is no command of the protocol gets the protocol's own refusal, not "ok".
            client.send_command("channelsubscribeeverything return_code=y")
            texts = self._collect(client, 4)
            self.assertEqual(texts, ["error id=2568 msg=insufficient\\spermissions return_code=__3_7",
                                     "error id=0 msg=ok return_code=a\\sb",
                                     "error id=0 msg=ok return_code=__1_x",
                                     "error id=256 msg=command\\snot\\sfound return_code=y"])

            # Scripted replies come first, in order, with the command's return code filled in, escaped as it
            # came (empty without one).
            client.send_command("clientmove clid=1 cid=2 return_code=m\\s1")
            client.send_command("clientmove clid=1 cid=3")
            texts = self._collect(client, 5)
            self.assertEqual(texts, ["notifyclientmoved clid=1 ctid=2 return_code=m\\s1", "notifyhello n=2",
                                     "error id=0 msg=ok return_code=m\\s1",
                                     "notifyclientmoved clid=1 ctid=2 return_code=", "notifyhello n=2"])
        finally:
            client.close()
            server.stop()

    @staticmethod
    def _collect(client, count, timeout=5.0):
        return client_model.collect(client, count, timeout)
