"""The demo side of the test voice server (config "demo"): what other people on a live server do, for the first
run of the client. Once a session's handshake is done it gets the scripted texts at their times (chat lines, a
poke: "script", each sent once per server run unless "every_session" is set), and the voice of the clients that
talk now and then ("speech"): speech made with espeak-ng from a text when the server starts, encoded by opusenc
into 20 ms Opus frames, relayed as the client's voice at the pace it was spoken, again every so many seconds.

  "demo": {
    "script": [{"after_seconds": 4, "text": "notifytextmessage ..."}, ...],
    "speech": [{"client_id": 5, "text": "Hello", "first_after_seconds": 2, "every_seconds": 20}, ...],
    "server_variables": {"virtualserver_clientsonline": 6}
  }

"servergetvariables" is answered with "notifyserverupdated": the server's uptime since it started and the
"server_variables" given. "clients" gives what the server knows of the other clients, by client id:

    "clients": {"5": {"variables": {"client_version": "5.0.1", "client_platform": "Linux"},
                      "connection": {"connection_ping": 24.0, "connection_server2client_packetloss_total": 0.01}}}

"clientgetvariables clid=N" is answered with "notifyclientupdated" of its "variables", "getconnectioninfo clid=N"
with "notifyconnectioninfo" of its "connection" (each ping a little off the one given, as a live one is, and the
time connected since the server started); for a client not listed (or without "connection") the other sides
answer, and the client learns no figures.

Without espeak-ng or opusenc the speech is left out (a "demo_error" event says why); everything else goes on.
"""

import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "audio"))
from audio_tool import ogg_packets  # noqa: E402
from . import command_text  # noqa: E402

OPUS_VOICE = 4
FRAME_MS = 20


def speech_frames(text, voice="en"):
    """The Opus packets of `text` spoken by espeak-ng, 20 ms each, mono at 48 kHz."""
    with tempfile.TemporaryDirectory() as folder:
        wav, ogg = os.path.join(folder, "speech.wav"), os.path.join(folder, "speech.ogg")
        # espeak-ng sets up the sound server's client even to write a file (its runtime folder, and a link to it in
        # the home's settings): the temporary folder is its home and runtime folder, so that nothing of it stays
        # behind, and it reaches no sound server of the person's.
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        environment = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                           XDG_RUNTIME_DIR=runtime)
        environment.pop("PULSE_SERVER", None)
        for argv in (["espeak-ng", "-v", voice, "-s", "150", "-w", wav, text],
                     ["opusenc", "--quiet", "--speech", "--framesize", str(FRAME_MS), "--downmix-mono", wav, ogg]):
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120,
                           env=environment)
        with open(ogg, "rb") as f:
            packets = ogg_packets(f.read())
    return packets[2:]   # the header and the comment packets carry no sound


class Script_Item:
    KNOWN = ("after_seconds", "text", "every_session")

    def __init__(self, value):
        unknown = set(value) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown demo script keys: %s" % ", ".join(sorted(unknown)))
        self.after_ms = int(float(value.get("after_seconds", 0)) * 1000)
        self.text = str(value["text"])
        self.every_session = bool(value.get("every_session", False))
        self.sent = False


class Speaker:
    KNOWN = ("client_id", "text", "voice", "first_after_seconds", "every_seconds")

    def __init__(self, value, emit):
        unknown = set(value) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown demo speech keys: %s" % ", ".join(sorted(unknown)))
        self.client_id = int(value["client_id"])
        self.first_ms = int(float(value.get("first_after_seconds", 2)) * 1000)
        self.every_ms = int(float(value.get("every_seconds", 20)) * 1000)
        try:
            self.frames = speech_frames(str(value["text"]), str(value.get("voice", "en")))
        except (OSError, subprocess.SubprocessError, ValueError) as error:
            emit({"event": "demo_error", "client_id": self.client_id, "reason": "no speech: %s" % error})
            self.frames = []


class Session_Timeline:
    """Where one session stands in the demo: when it began, and the speech under way per speaker."""

    def __init__(self, start_ms, speakers):
        self.start_ms = start_ms
        self.sent = set()        # indexes of the every-session items sent to this session
        self.next_talk = {id(s): start_ms + s.first_ms for s in speakers}   # when the next utterance starts
        self.playing = {}        # id(speaker) -> (utterance start, frames sent)


class Demo:
    def __init__(self, config, emit):
        config = dict(config or {})
        unknown = set(config) - {"script", "speech", "server_variables", "clients"}
        if unknown:
            raise ValueError("unknown demo settings: %s" % ", ".join(sorted(unknown)))
        self.emit = emit
        self.script = [Script_Item(v) for v in config.get("script", ())]
        self.speakers = [Speaker(v, emit) for v in config.get("speech", ())]
        self.timelines = {}      # id(session) -> Session_Timeline
        self.variables = {str(k): str(v) for k, v in dict(config.get("server_variables", {})).items()}
        self.clients = {str(k): dict(v) for k, v in dict(config.get("clients", {})).items()}
        self.started = time.monotonic()

    def handle(self, text):
        """(texts to send, None) for "servergetvariables", and for "clientgetvariables" and "getconnectioninfo"
        of the clients given; None for any other command."""
        word, groups = command_text.parse(text)
        if word == "servergetvariables":
            values = [("virtualserver_uptime", str(int(time.monotonic() - self.started)))] + list(self.variables.items())
            return [command_text.build("notifyserverupdated", values)], None
        if word not in ("clientgetvariables", "getconnectioninfo") or not self.clients:
            return None
        client_id = groups[0].get("clid") if groups else None
        known = self.clients.get(client_id)
        if known is None or (word == "getconnectioninfo" and "connection" not in known):
            return None
        if word == "clientgetvariables":
            values = [(k, str(v)) for k, v in dict(known.get("variables", {})).items()]
            return [command_text.build("notifyclientupdated", [("clid", client_id)] + values)], None
        figures = dict(known.get("connection", {}))
        if "connection_ping" in figures:
            figures["connection_ping"] = "%.4f" % max(0.0, float(figures["connection_ping"]) + random.uniform(-1.5, 1.5))
        figures.setdefault("connection_connected_time", str(int((time.monotonic() - self.started) * 1000)))
        values = [(k, str(v)) for k, v in figures.items()]
        return [command_text.build("notifyconnectioninfo", [("clid", client_id)] + values)], None

    def tick(self, sessions, now):
        """Sends what is due to every session whose handshake is done."""
        live = set()
        for session in sessions:
            if not (session.handshake and session.handshake.done):
                continue
            live.add(id(session))
            timeline = self.timelines.get(id(session))
            if timeline is None:
                timeline = self.timelines[id(session)] = Session_Timeline(now, self.speakers)
            self._script(session, timeline, now)
            for speaker in self.speakers:
                self._speech(session, timeline, speaker, now)
        for gone in set(self.timelines) - live:
            del self.timelines[gone]

    def _script(self, session, timeline, now):
        for index, item in enumerate(self.script):
            if now - timeline.start_ms < item.after_ms:
                continue
            if item.every_session:
                if index in timeline.sent:
                    continue
                timeline.sent.add(index)
            elif item.sent:
                continue
            item.sent = True
            session.send_notification(item.text, now)
            self.emit({"event": "demo_text", "text": item.text})

    def _speech(self, session, timeline, speaker, now):
        if not speaker.frames:
            return
        key = id(speaker)
        if key not in timeline.playing:
            if now < timeline.next_talk[key]:
                return
            timeline.playing[key] = (now, 0)
            self.emit({"event": "demo_speech", "client_id": speaker.client_id, "frames": len(speaker.frames)})
        began, sent = timeline.playing[key]
        due = min(len(speaker.frames), (now - began) // FRAME_MS + 1)
        for frame in speaker.frames[sent:due]:
            session.send_voice({"client_id": speaker.client_id, "codec": OPUS_VOICE, "data_hex": frame.hex()})
        if due >= len(speaker.frames):
            del timeline.playing[key]
            timeline.next_talk[key] = now + speaker.every_ms
        else:
            timeline.playing[key] = (began, due)
