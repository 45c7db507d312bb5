"""The administration side: client moves answered from the channel passwords it keeps."""

import unittest

from vserver import admin


class Admin_Side_Test(unittest.TestCase):
    def test_moves_are_answered_from_the_channel_passwords(self):
        side = admin.Admin_Side({"channel_passwords": {"5": "h1"}})
        moved = ["notifyclientmoved ctid=5 reasonid=0 clid=2"]
        cases = [
            ("clientmove cid=5 cpw=h1 clid=0", (moved, None)),
            ("clientmove cid=5 cpw=h2 clid=0", ([], admin.INVALID_CHANNEL_PASSWORD)),
            ("clientmove cid=5 cpw clid=0", ([], admin.INVALID_CHANNEL_PASSWORD)),
            ("clientmove cid=1 cpw clid=0|clid=8",
             (["notifyclientmoved ctid=1 reasonid=0 clid=2", "notifyclientmoved ctid=1 reasonid=0 clid=8"], None)),
            ("channellist", None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(side.handle(text), expected)

    def test_a_plain_password_is_kept_as_the_client_sends_it(self):
        # The Base64 of the SHA-1 of "secret", as the client's password encoding gives it, escaped as sent.
        side = admin.Admin_Side({"plain_channel_passwords": {"4": "secret"}})
        self.assertEqual(side.handle("clientmove cid=4 cpw=5en6G6MezRroT3XKqkdPOmY\\/BfQ= clid=0")[1], None)
        self.assertEqual(side.handle("clientmove cid=4 cpw=secret clid=0")[1], admin.INVALID_CHANNEL_PASSWORD)

    def test_channels_made_here_get_ids_in_order_and_only_they_are_deleted(self):
        side = admin.Admin_Side({})
        invoker = "invokerid=2 invokername=tester invokeruid=me="
        cases = [
            ("channelcreate channel_name=A cpid=1", (["notifychannelcreated cid=40 cpid=1 channel_name=A " + invoker], None)),
            ("channelcreate channel_name=B", (["notifychannelcreated cid=41 cpid=0 channel_name=B " + invoker], None)),
            ("channeldelete cid=40 force=0", (["notifychanneldeleted cid=40 " + invoker], None)),
            ("channeldelete cid=40 force=0", ([], admin.INVALID_CHANNEL_ID)),
            ("channeldelete cid=1 force=1", ([], admin.INVALID_CHANNEL_ID)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(side.handle(text), expected)

    def test_the_control_line_replaces_the_passwords_and_refuses_unknown_settings(self):
        side = admin.Admin_Side({"channel_passwords": {"5": "h1"}})
        side.set({"cmd": "admin", "channel_passwords": {"5": "h2"}, "own_client_id": 4})
        self.assertEqual(side.handle("clientmove cid=5 cpw=h2 clid=0"), (["notifyclientmoved ctid=5 reasonid=0 clid=4"], None))
        self.assertEqual(side.handle("clientmove cid=5 cpw=h1 clid=0")[1], admin.INVALID_CHANNEL_PASSWORD)
        with self.assertRaises(ValueError):
            side.set({"channel_password": {}})


if __name__ == "__main__":
    unittest.main()
