"""The demo side: scripted texts at their times, once per run or per session; speech from espeak-ng relayed
at the pace it was spoken, again later; the server's uptime on request."""

import os
import shutil
import tempfile
import unittest

from vserver import command_text, demo


class Fake_Handshake:
    done = True


class Fake_Session:
    def __init__(self):
        self.handshake = Fake_Handshake()
        self.texts = []
        self.voice = []

    def send_notification(self, text, now):
        self.texts.append((now, text))

    def send_voice(self, desc):
        self.voice.append(desc)


class Demo_Test(unittest.TestCase):
    def test_script_items_come_at_their_times_once_per_run_or_once_per_session(self):
        events = []
        side = demo.Demo({"script": [{"after_seconds": 2, "text": "notifyhello n=1"},
                                     {"after_seconds": 1, "text": "notifyhello n=2", "every_session": True}]},
                         events.append)
        first, second = Fake_Session(), Fake_Session()
        for now in range(0, 5000, 500):
            side.tick([first], 1000 + now)
        side.tick([first, second], 7000)
        side.tick([first, second], 9000)
        self.assertEqual(first.texts, [(2000, "notifyhello n=2"), (3000, "notifyhello n=1")])
        self.assertEqual(second.texts, [(9000, "notifyhello n=2")])   # its own second from 7000
        self.assertEqual([e["text"] for e in events], ["notifyhello n=2", "notifyhello n=1", "notifyhello n=2"])

    def test_a_session_before_its_handshake_gets_nothing(self):
        side = demo.Demo({"script": [{"after_seconds": 0, "text": "notifyhello"}]}, lambda e: None)
        waiting = Fake_Session()
        waiting.handshake = None
        side.tick([waiting], 100)
        self.assertEqual(waiting.texts, [])

    @unittest.skipUnless(shutil.which("espeak-ng") and shutil.which("opusenc"), "espeak-ng or opusenc missing")
    def test_speech_is_relayed_frame_by_frame_at_its_pace_and_again_later(self):
        events = []
        side = demo.Demo({"speech": [{"client_id": 5, "text": "Hello there", "first_after_seconds": 1,
                                      "every_seconds": 10}]}, events.append)
        frames = side.speakers[0].frames
        self.assertGreater(len(frames), 20)   # more than 0.4 s of speech
        session = Fake_Session()
        side.tick([session], 0)
        side.tick([session], 999)
        self.assertEqual(session.voice, [])
        side.tick([session], 1000)
        self.assertEqual(len(session.voice), 1)
        side.tick([session], 1000 + 20 * 10)   # 200 ms later: ten more frames
        self.assertEqual(len(session.voice), 11)
        end = 1000 + 20 * len(frames)
        side.tick([session], end)
        self.assertEqual([bytes.fromhex(v["data_hex"]) for v in session.voice], frames)
        self.assertTrue(all(v["client_id"] == 5 and v["codec"] == demo.OPUS_VOICE for v in session.voice))
        side.tick([session], end + 9999)
        self.assertEqual(len(session.voice), len(frames))
        side.tick([session], end + 10000)
        self.assertEqual(len(session.voice), len(frames) + 1)
        self.assertEqual([e["event"] for e in events], ["demo_speech", "demo_speech"])

    @unittest.skipUnless(shutil.which("espeak-ng") and shutil.which("opusenc"), "espeak-ng or opusenc missing")
    def test_speech_leaves_nothing_in_the_home_of_the_server(self):
        kept = dict(os.environ)
        with tempfile.TemporaryDirectory() as home:
            try:
                os.environ["HOME"] = home
                for name in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
                    os.environ.pop(name, None)
                frames = demo.speech_frames("Hello")
            finally:
                os.environ.clear()
                os.environ.update(kept)
            self.assertGreater(len(frames), 0)
            self.assertEqual(os.listdir(home), [])

    def test_the_server_variables_are_answered_with_the_uptime(self):
        side = demo.Demo({"server_variables": {"virtualserver_clientsonline": 6}}, lambda e: None)
        texts, answer = side.handle("servergetvariables return_code=1")
        word, groups = command_text.parse(texts[0])
        self.assertEqual(word, "notifyserverupdated")
        self.assertGreaterEqual(int(groups[0]["virtualserver_uptime"]), 0)
        self.assertEqual(groups[0]["virtualserver_clientsonline"], "6")
        self.assertIsNone(answer)
        self.assertIsNone(side.handle("clientmove cid=1"))

    def test_a_clients_variables_and_connection_figures_are_answered_as_the_server_knows_them(self):
        side = demo.Demo({"clients": {"5": {"variables": {"client_version": "5.0.1 [Build: 17]", "client_platform": "Linux"},
                                            "connection": {"connection_ping": 24.0, "connection_packetloss_total": 0.01}}}},
                         lambda e: None)
        texts, answer = side.handle("clientgetvariables clid=5 return_code=2")
        self.assertIsNone(answer)
        self.assertEqual(texts, ["notifyclientupdated clid=5 client_version=5.0.1\\s[Build:\\s17] client_platform=Linux"])
        pings = set()
        for _ in range(5):
            texts, _ = side.handle("getconnectioninfo clid=5 return_code=3")
            word, groups = command_text.parse(texts[0])
            self.assertEqual((word, groups[0]["clid"], groups[0]["connection_packetloss_total"]),
                             ("notifyconnectioninfo", "5", "0.01"))
            self.assertLessEqual(abs(float(groups[0]["connection_ping"]) - 24.0), 1.5)
            self.assertGreaterEqual(int(groups[0]["connection_connected_time"]), 0)
            pings.add(groups[0]["connection_ping"])
        self.assertGreater(len(pings), 1)
        # A client the demo does not describe, or whose figures it does not know, is left to the other sides.
        self.assertIsNone(side.handle("getconnectioninfo clid=9"))
        self.assertIsNone(side.handle("clientgetvariables clid=2"))
        side.clients["10"] = {"variables": {"client_platform": "Android"}}
        self.assertIsNone(side.handle("getconnectioninfo clid=10"))
        self.assertEqual(side.handle("clientgetvariables clid=10")[0], ["notifyclientupdated clid=10 client_platform=Android"])

    def test_unknown_settings_are_refused(self):
        for config in ({"scrpt": []}, {"script": [{"text": "x", "at": 1}]}, {"speech": [{"client_id": 1, "txt": "x"}]}):
            with self.subTest(config=config), self.assertRaises((ValueError, KeyError)):
                demo.Demo(config, lambda e: None)


if __name__ == "__main__":
    unittest.main()


class Demo_Server_Clients_Test(unittest.TestCase):
    """The demo's own configuration served on loopback to two and three wire clients: they see each other under
    their own ids, with their moves, texts and shares."""

    def setUp(self):
        import json
        import os
        from tests.test_loopback import Server_Process
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
        with open(os.path.join(source, "scripts", "demo_server.json")) as f:
            config = json.load(f)
        config["demo"].pop("speech", None)   # espeak-ng's voice is not what this is about
        self.server = Server_Process(config)
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()
        self.server.stop()

    def connect(self, nickname, until=lambda texts: True):
        from tests import client_model
        client = client_model.Wire_Client(self.server.port)
        self.clients.append(client)
        return client, client_model.connect(client, nickname, until)

    @staticmethod
    def wait(client, *starts):
        """The texts until one begins with each of `starts` (in any order)."""
        from tests import client_model
        return client_model.collect_until(client, lambda texts: all(any(t.startswith(s) for t in texts) for s in starts))

    def test_the_demos_clients_see_each_other_with_their_moves_texts_and_shares(self):
        amy, amy_texts = self.connect("amy", lambda texts: "channellistfinished" in texts)
        self.assertIn(" aclid=11", amy_texts[0])
        self.assertIn("clid=11 client_nickname=amy client_unique_identifier=client11=", " ".join(amy_texts))
        ben, ben_texts = self.connect("ben", lambda texts: any("clid=11 client_nickname=amy" in t for t in texts))
        self.assertIn(" aclid=12", ben_texts[0])
        # amy is in the Lobby beside ben, and sees him come.
        self.assertIn("notifycliententerview cfid=0 ctid=1 reasonid=0 clid=11 client_nickname=amy", " ".join(ben_texts))
        self.wait(amy, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=12 client_nickname=ben")

        # A move and a server text of amy's reach ben in her name; a private one reaches him alone.
        amy.send_command("clientmove cid=2 clid=0 return_code=1")
        amy.send_command("sendtextmessage targetmode=1 target=12 msg=psst return_code=2")
        amy.send_command("sendtextmessage targetmode=3 msg=hello\\sall return_code=3")
        texts = self.wait(ben, "notifyclientmoved", "notifytextmessage targetmode=3")
        self.assertEqual([t for t in texts if t.startswith(("notifyclientmoved", "notifytextmessage"))], [
            "notifyclientmoved ctid=2 reasonid=0 clid=11",
            "notifytextmessage targetmode=1 msg=psst target=12 invokerid=11 invokername=amy invokeruid=client11=",
            "notifytextmessage targetmode=3 msg=hello\\sall invokerid=11 invokername=amy invokeruid=client11="])
        # A poke of amy's reaches ben in her name; one to a client id nobody has is refused to her.
        amy.send_command("clientpoke clid=12 msg=wake\\sup return_code=p1")
        self.assertIn("notifyclientpoke invokerid=11 invokername=amy invokeruid=client11= msg=wake\\sup",
                      self.wait(ben, "notifyclientpoke"))
        amy.send_command("clientpoke clid=99 msg=anyone return_code=p2")
        self.assertIn("error id=512 msg=invalid\\sclientID return_code=p2", self.wait(amy, "error id=512"))
        # A channel text reaches only her channel (ben stayed in the Lobby): the next text ben gets is the
        # server text after it.
        amy.send_command("sendtextmessage targetmode=2 msg=only\\shere return_code=4")
        amy.send_command("sendtextmessage targetmode=3 msg=after return_code=5")
        texts = self.wait(ben, "notifytextmessage targetmode=3 msg=after")
        self.assertEqual([t for t in texts if t.startswith("notifytextmessage")],
                         ["notifytextmessage targetmode=3 msg=after invokerid=11 invokername=amy invokeruid=client11="])

        # amy's share is ben's to watch: he hears of it, and his request to join reaches her.
        amy.send_command("setupstream name=Screen type=2 bitrate=1000 accessibility=0 mode=0 viewer_limit=0 audio=0 "
                         "return_code=6")
        started = [t for t in self.wait(ben, "notifystreamstarted clid=11") if t.startswith("notifystreamstarted")]
        stream = command_text.parse(started[-1])[1][0]["id"]
        ben.send_command("joinstreamrequest id=%s msg is_remove=0 return_code=7" % stream)
        self.wait(amy, "notifyjoinstreamrequest clid=12 id=%s" % stream)

        # A third connection sees both where they are; amy leaving ends her share and leaves ben's view.
        _, cleo_texts = self.connect("cleo", lambda texts: all(any(" clid=%d " % c in t for t in texts) for c in (11, 12)))
        joined = " ".join(cleo_texts)
        self.assertIn(" aclid=13", cleo_texts[0])
        self.assertIn("ctid=2 reasonid=0 clid=11 client_nickname=amy", joined)
        self.assertIn("ctid=1 reasonid=0 clid=12 client_nickname=ben", joined)
        amy.send_command("clientdisconnect reasonid=8 reasonmsg=bye")
        self.wait(ben, "notifystreamstopped clid=11 id=%s" % stream,
                  "notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=left clid=11")
