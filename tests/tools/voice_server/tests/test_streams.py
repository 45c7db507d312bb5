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
        # Signalling goes between the owner and one other client, never between two others or to oneself.
        for sender, text in (("4", "streamsignaling id=s1 clid=3 json={}"), ("3", "streamsignaling id=s1 clid=3 json={}")):
            with self.subTest(text=text):
                self.assertEqual(self.side.handle(text, sender), ([], streams.INVALID_STREAM))
        self.assertEqual(self.take(), [])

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

    def test_a_shared_channel_gives_each_client_its_own_id_and_shows_it_to_the_others(self):
        side = streams.Streams_Side({"shared_channel": {"channel": 1, "first_client_id": 2}}, self.events.append,
                                    lambda c, t: self.sent.append((c, t)), lambda: list(side.placed))
        enter = "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=%s client_nickname=%s client_unique_identifier=client%s="
        self.assertEqual(side.place_client(None, "A"), ("2", "A", []))
        self.assertEqual(side.place_client(None, "B b"), ("3", "B b", [enter % ("2", "A", "2")]))
        self.assertEqual(self.take(), [("2", enter % ("3", "B\\sb", "3"))])
        side.handle("setupstream name=x type=2 bitrate=1 accessibility=0 mode=0 viewer_limit=0 audio=0", "2")
        self.take()
        # A client that disconnects ends its streams and leaves the others' view.
        self.assertIsNone(side.handle("clientdisconnect reasonid=8", "2"))
        self.assertEqual(self.take(), [("3", "notifystreamstopped clid=2 id=s1 reason=0"),
                                       ("3", "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=left clid=2")])
        # A second client of a name already in use is renamed.
        self.assertEqual(side.place_client(None, "B b")[:2], ("4", "B b4"))

    def test_what_a_client_publishes_of_its_account_reaches_every_client_and_the_enter_views_of_later_ones(self):
        side = streams.Streams_Side({"shared_channel": {"channel": 1, "first_client_id": 2}}, self.events.append,
                                    lambda c, t: self.sent.append((c, t)), lambda: list(side.placed))
        side.place_client(None, "amy")
        side.place_client(None, "bob")
        self.take()
        badges = [{"uuid": "5d0c2f7e-9a41"}, {"uuid": "c0ffee00-1111"}]
        avatar = [[2, "https://avatars.example.test/amy/online.png"]]
        side.account_data("2", {"signed_badges": badges, "avatar": avatar})
        updated = ("notifyclientupdated clid=2 client_signed_badges=5d0c2f7e-9a41,c0ffee00-1111 "
                   "client_myvelmora_avatar=2,https:\\/\\/avatars.example.test\\/amy\\/online.png")
        self.assertEqual(self.take(), [("2", updated), ("3", updated)])
        # Left out, a value stays; bare, it is emptied; one that did not parse is not taken.
        side.account_data("2", {"signed_badges": [], "avatar": None, "avatar_error": "no record"})
        self.assertEqual(self.take(), [(c, "notifyclientupdated clid=2 client_signed_badges") for c in ("2", "3")])
        side.account_data("2", {"signed_badges": None, "avatar": None})
        self.assertEqual(self.take(), [])
        _, _, present = side.place_client(None, "cleo")
        self.assertEqual(present[0], "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=amy "
                                     "client_unique_identifier=client2= client_signed_badges "
                                     "client_myvelmora_avatar=2,https:\\/\\/avatars.example.test\\/amy\\/online.png")
        # A client that left is forgotten: one that comes with its id later starts without its account.
        side.client_left("2")
        self.assertNotIn("2", side.account)

    def test_the_streamer_stops_its_stream_after_it_was_watched_a_while_and_shares_again_later(self):
        from unittest import mock

        class Peer:
            stopped = False

            def stop(self):
                self.stopped = True

        now = [100.0]
        with mock.patch.object(streams.time, "monotonic", lambda: now[0]):
            side = streams.Streams_Side({"streamer": {"client_id": 50, "stop_after_seconds": 5,
                                                      "again_after_seconds": 2}},
                                        self.events.append, lambda c, t: self.sent.append((c, t)), lambda: [3])
            peer = side.peers["3"] = Peer()
            side.peer_lines.put(("3", '{"type": "offer", "sdp": "v=0"}'))
            side.poll()
            self.assertEqual([t.split()[0] for _, t in self.take()],
                             ["notifyrespondjoinstreamrequest", "notifystreamclientjoined"])
            now[0] = 104.9
            side.poll()
            self.assertEqual(self.take(), [])
            now[0] = 105.0
            side.poll()
            self.assertEqual(self.take(), [("3", "notifystreamstopped clid=50 id=s1 reason=0")])
            self.assertTrue(peer.stopped)
            self.assertEqual(side.peers, {})
            now[0] = 107.0
            side.poll()
            self.assertEqual(self.take(), [("3", "notifystreamstarted clid=50 id=s2 name=Pattern type=2 access=0 "
                                                 "mode=0 bitrate=1000000 viewer_limit=0 audio=1")])
            self.assertEqual(list(side.streams), ["s2"])

    def test_a_slow_relay_sends_its_notifications_in_order_one_at_a_time(self):
        from unittest import mock

        now = [100.0]
        with mock.patch.object(streams.time, "monotonic", lambda: now[0]):
            side = self.side = streams.Streams_Side({"relay_ms": 50}, self.events.append,
                                                    lambda c, t: self.sent.append((c, t)),
                                                    lambda: self.connected)
            # The owner hears of its stream at once, the two others later.
            self.assertEqual([c for c, _ in self.setup_stream("2")], ["2"])
            for n in range(2):
                side.handle("streamsignaling id=s1 clid=3 json=%d" % n, "2")
            # (when, what has left by then): two notifications of the stream started, then the two signals.
            words = lambda: [t.split()[0] + ("" if "json" not in t else t[-1]) for _, t in self.sent]
            for at, expected in ((100.0, []), (100.049, []), (100.05, ["notifystreamstarted"]),
                                 (100.149, ["notifystreamstarted"] * 2),
                                 (100.2, ["notifystreamstarted"] * 2 + ["notifystreamsignaling0", "notifystreamsignaling1"])):
                with self.subTest(at=at):
                    now[0] = at
                    side.poll()
                    self.assertEqual(words(), expected)
            # After a quiet while the next one waits only its own time.
            now[0] = 200.0
            side.handle("streamsignaling id=s1 clid=3 json=2", "2")
            side.poll()
            self.assertEqual(len(self.sent), 4)
            now[0] = 200.05
            side.poll()
            self.assertEqual(self.sent[-1], ("3", "notifystreamsignaling clid=2 id=s1 json=2"))

    def test_unknown_settings_are_refused(self):
        for settings in ({"x": 1}, {"streamer": {"picture": "clock", "stop_after": 3}}):
            with self.subTest(settings=settings), self.assertRaises(ValueError):
                streams.Streams_Side(settings, None, None, None)



def _has_aiortc():
    try:
        import aiortc  # noqa: F401
        import av  # noqa: F401
        import numpy  # noqa: F401
    except ImportError:
        return False
    return True


@unittest.skipUnless(_has_aiortc(), "python3-aiortc is not installed")
class Scripted_Streamer_Test(unittest.TestCase):
    """The scripted streamer's publisher against an independent aiortc viewer, signalled through the side."""

    def test_a_viewer_that_joins_gets_the_publishers_offer_and_its_answer_connects_them(self):
        import json
        import subprocess
        import sys
        import time

        sent = []
        events = []
        side = streams.Streams_Side({"streamer": {"client_id": 50, "name": "Pattern", "max_seconds": 30}},
                                    events.append, lambda c, t: sent.append((c, t)), lambda: [3])
        viewer = None
        try:
            texts, _ = side.handle("requeststreaminfo clid=50 return_code=q", "3")
            self.assertIn("clid=50 id=s1 name=Pattern", texts[0])
            self.assertEqual(side.handle("joinstreamrequest id=s1 clid=50 msg is_remove=0", "3"), ([], None))
            deadline = time.monotonic() + 20
            while not sent and time.monotonic() < deadline:
                side.poll()
                time.sleep(0.02)
            self.assertEqual([c for c, _ in sent], ["3", "3"])
            word, groups = streams.command_text.parse(sent[0][1])
            self.assertEqual(word, "notifyrespondjoinstreamrequest")
            self.assertEqual((groups[0]["clid"], groups[0]["decision"]), ("50", "1"))
            self.assertIn("m=video", groups[0]["offer"])
            self.assertTrue(sent[1][1].startswith("notifystreamclientjoined clid=3 id=s1"))

            viewer = subprocess.Popen([sys.executable, streams.PEER_SCRIPT, "--mode", "viewer", "--role", "answerer",
                                       "--max-seconds", "25"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                      bufsize=1)
            viewer.stdin.write(json.dumps({"type": "offer", "sdp": groups[0]["offer"]}) + "\n")
            viewer.stdin.flush()
            answer = None
            while answer is None:
                line = viewer.stdout.readline()
                self.assertTrue(line, "the viewer ended without an answer")
                message = json.loads(line)
                if message.get("type") == "answer":
                    answer = message["sdp"]
            signaling = json.dumps({"cmd": "answer", "args": {"answer": answer}})
            self.assertEqual(side.handle("streamsignaling id=s1 clid=50 json=" + streams.command_text.escape(signaling),
                                         "3"), ([], None))
            # The publisher took the viewer's answer: the two connect (the media itself is checked against our
            # own layer by the window test).
            deadline = time.monotonic() + 20
            connected = lambda: any(e.get("event") == "streamer_peer_state" and e.get("state") == "connected"
                                    for e in events)
            while time.monotonic() < deadline and not connected():
                side.poll()
                time.sleep(0.05)
            self.assertTrue(connected(), [e for e in events if e["event"] == "streamer_peer_state"])
            # Leaving ends the publisher.
            peer = side.peers["3"]
            side.handle("removeclientfromstream id=s1 reason=1", "3")
            self.assertIsNotNone(peer.process.poll())
            self.assertNotIn("3", side.peers)
        finally:
            side.close()
            if viewer is not None:
                viewer.kill()
                viewer.wait()
                viewer.stdin.close()
                viewer.stdout.close()


if __name__ == "__main__":
    unittest.main()
