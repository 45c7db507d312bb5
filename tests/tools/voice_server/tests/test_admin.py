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

    TREE = ["channellist cid=1 cpid=0 channel_name=Lobby channel_flag_default=1"
            "|cid=5 cpid=0 channel_name=Small\\stalk channel_maxclients=1 channel_flag_maxclients_unlimited=0"
            "|cid=4 cpid=0 channel_name=Secret channel_flag_password=1"
            "|cid=2 cpid=0 channel_name=Music|cid=3 cpid=2 channel_name=Quiet\\sCorner",
            "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=amy client_unique_identifier=amy=",
            "notifycliententerview cfid=0 ctid=5 reasonid=0 clid=10 client_nickname=Erin",
            "channellistfinished"]

    def test_moves_are_answered_from_the_channels_and_clients_the_server_announced(self):
        side = admin.Admin_Side({})
        self.assertEqual(side.place({"client_nickname": "amy"}, self.TREE), self.TREE)
        cases = [
            ("clientmove cid=1 clid=0", ([], admin.ALREADY_IN_CHANNEL)),
            ("clientmove cid=5 clid=0", ([], admin.CHANNEL_FULL)),
            ("clientmove cid=2 clid=0", (["notifyclientmoved ctid=2 reasonid=0 clid=2"], None)),
            ("clientmove cid=2 clid=0", ([], admin.ALREADY_IN_CHANNEL)),
            ("clientmove cid=5 clid=10", ([], admin.ALREADY_IN_CHANNEL)),
            ("clientmove cid=1 clid=10", (["notifyclientmoved ctid=1 reasonid=0 clid=10"], None)),
            ("clientmove cid=5 clid=0", (["notifyclientmoved ctid=5 reasonid=0 clid=2"], None)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(side.handle(text), expected)

    def test_a_connection_enters_the_default_channel_it_asks_for_when_it_may(self):
        side = admin.Admin_Side({"plain_channel_passwords": {"4": "secret"}})
        hashed = "5en6G6MezRroT3XKqkdPOmY/BfQ="
        cases = [
            ({}, "1"), ({"client_default_channel": "Music/Quiet\\sCorner"}, "3"), ({"client_default_channel": "/2"}, "2"),
            ({"client_default_channel": "/5"}, "1"), ({"client_default_channel": "Music/Nowhere"}, "1"),
            ({"client_default_channel": "/9"}, "1"), ({"client_default_channel": "/4"}, "1"),
            ({"client_default_channel": "/4", "client_default_channel_password": "secret"}, "1"),
            ({"client_default_channel": "/4", "client_default_channel_password": hashed}, "4"),
        ]
        for params, channel in cases:
            with self.subTest(params=params):
                texts = side.place(dict(params, client_nickname="amy"), self.TREE)
                self.assertIn("notifycliententerview cfid=0 ctid=%s reasonid=0 clid=2 client_nickname=amy" % channel,
                              " ".join(texts))
                self.assertEqual(side.handle("clientmove cid=%s clid=0" % channel), ([], admin.ALREADY_IN_CHANNEL))

    def test_the_own_texts_and_variables_come_back_as_a_server_relays_them(self):
        side = admin.Admin_Side({})
        side.place({"client_nickname": "amy"}, self.TREE)
        own = "invokerid=2 invokername=amy invokeruid=amy="
        cases = [
            ("sendtextmessage targetmode=2 msg=hi\\sall return_code=1",
             (["notifytextmessage targetmode=2 msg=hi\\sall " + own], None)),
            ("sendtextmessage targetmode=1 target=8 msg=psst", (["notifytextmessage targetmode=1 msg=psst target=8 " + own], None)),
            ("clientupdate client_away=1 client_away_message=lunch return_code=2",
             (["notifyclientupdated clid=2 client_away=1 client_away_message=lunch"], None)),
            ("clientupdate client_away=0 client_away_message", (["notifyclientupdated clid=2 client_away=0 client_away_message"], None)),
            ("clientupdate client_badges=x", None),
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
