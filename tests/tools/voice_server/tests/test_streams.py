"""The stream side: streams set up, changed, joined, negotiated and ended between the server's clients."""

import unittest

from vserver import streams


class Streams_Side_Test(unittest.TestCase):
    def setUp(self):
        self.events = []
        self.sent = []  # (client, text)
        self.connected = [2, 3, 4]
        self.side = streams.Streams_Side({}, self.events.append, lambda c, t: self.sent.append((c, t)),
                                         lambda: self.connected)

    def take(self):
        sent, self.sent = self.sent, []
        return sent

    def setup_stream(self, owner="2"):
        self.side.handle("setupstream name=My\\sScreen type=2 bitrate=8000000 accessibility=1 mode=0 viewer_limit=0 "
                         "audio=1 return_code=ab", owner)
        return self.take()

    def test_a_stream_is_announced_with_its_id_and_the_return_code_to_its_owner_alone(self):
        started = "notifystreamstarted clid=2 id=s1 name=My\\sScreen type=2 access=1 mode=0 bitrate=8000000 " \
                  "viewer_limit=0 audio=1"
        self.assertEqual(self.setup_stream(), [("2", started + " return_code=ab"), ("3", started), ("4", started)])
        self.assertEqual(self.events[0]["word"], "setupstream")
        self.assertEqual(self.side.handle("updatestream id=s1 name=B audio=0 return_code=u", "2"), ([], None))
        self.assertEqual(self.take(), [("2", "notifystreamupdated clid=2 id=s1 name=B audio=0 return_code=u"),
                                       ("3", "notifystreamupdated clid=2 id=s1 name=B audio=0"),
                                       ("4", "notifystreamupdated clid=2 id=s1 name=B audio=0")])
        # Only the owner changes or stops its stream; an unknown stream is refused.
        for text in ("updatestream id=s1 name=C", "stopstream id=s1 reason=1", "stopstream id=s9 reason=1"):
            with self.subTest(text=text):
                self.assertEqual(self.side.handle(text, "3"), ([], streams.INVALID_STREAM))
        self.assertEqual(self.take(), [])

    def test_joining_answers_and_signalling_reach_the_client_they_name(self):
        self.setup_stream()
        cases = [
            ("3", "joinstreamrequest id=s1 clid=2 msg=hi is_remove=0",
             [("2", "notifyjoinstreamrequest clid=3 id=s1 msg=hi is_remove=0")]),
            ("2", "respondjoinstreamrequest id=s1 clid=3 msg offer=v=0\\sx decision=1",
             [("3", "notifyrespondjoinstreamrequest clid=2 id=s1 msg offer=v=0\\sx decision=1"),
              ("2", "notifystreamclientjoined clid=3 id=s1"), ("3", "notifystreamclientjoined clid=3 id=s1")]),
            ("3", "streamsignaling id=s1 clid=2 json={\"cmd\":\"candidate\"}",
             [("2", "notifystreamsignaling clid=3 id=s1 json={\"cmd\":\"candidate\"}")]),
            ("2", "respondjoinstreamrequest id=s1 clid=4 msg=no offer decision=0",
             [("4", "notifyrespondjoinstreamrequest clid=2 id=s1 msg=no offer decision=0")]),
            ("3", "removeclientfromstream id=s1 reason=1 return_code=l",
             [("2", "notifystreamclientleft clid=3 id=s1 reason=1"),
              ("3", "notifystreamclientleft clid=3 id=s1 reason=1 return_code=l")]),
        ]
        for sender, text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(self.side.handle(text, sender), ([], None))
                self.assertEqual(self.take(), expected)
        self.assertEqual(self.side.handle("respondjoinstreamrequest id=s1 clid=4 decision=1", "3"),
                         ([], streams.INVALID_STREAM))

    def test_stream_info_lists_the_streams_of_the_clients_asked_for(self):
        self.setup_stream("2")
        self.setup_stream("4")
        texts, error = self.side.handle("requeststreaminfo clid=2|clid=3 return_code=q", "3")
        self.assertIsNone(error)
        self.assertEqual(texts, ["notifystreaminfo clid=2 id=s1 name=My\\sScreen type=2 accessibility=1 mode=0 viewer=0 "
                                 "bitrate=8000000 viewer_limit=0 audio=1 return_code=q"])
        self.assertEqual(self.side.handle("requeststreaminfo clid=3 return_code=q", "2")[0],
                         ["notifystreaminfo return_code=q"])

    def test_an_owner_that_moves_or_leaves_ends_its_streams(self):
        self.setup_stream("2")
        self.setup_stream("3")
        # The move itself is left to the other sides.
        self.assertIsNone(self.side.handle("clientmove cid=5 clid=0", "2"))
        self.assertEqual(self.take(), [("3", "notifystreamstopped clid=2 id=s1 reason=0"),
                                       ("4", "notifystreamstopped clid=2 id=s1 reason=0")])
        self.assertIsNone(self.side.handle("clientdisconnect reasonid=8", "3"))
        self.assertEqual([c for c, _ in self.take()], ["2", "4"])
        self.assertEqual(self.side.streams, {})
        self.assertIsNone(self.side.handle("channellist", "2"))

    def test_unknown_settings_are_refused(self):
        with self.assertRaises(ValueError):
            streams.Streams_Side({"x": 1}, None, None, None)


if __name__ == "__main__":
    unittest.main()
