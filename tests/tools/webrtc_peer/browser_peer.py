"""A browser (Debian's chromium, headless) as an independent WebRTC peer for the layer's interop tests, signalled
by the same JSON lines as aiortc_peer.py.

Usage: browser_peer.py --mode publisher|viewer --role offerer|answerer [--codec vp8|vp9|av1|h264] [--stun URL]
                       [--max-seconds N]

stdin and stdout carry the messages of aiortc_peer.py ("offer", "answer", "candidate", "report", "bye"; "state" and
"report" out). A publisher sends a canvas of one colour (RGB 200, 40, 40) at 30 frames a second and a 440 Hz tone;
a viewer reports the frames it painted, their mean colour, the audio samples it heard, the tone's frequency and
the video RTP packets received by mime type. The chosen codec is the only video codec its transceivers name.

The page runs in a headless browser with its own profile folder; it reaches this script over HTTP on 127.0.0.1
(the page asks for the next message and posts what it sends). ICE stays on loopback. The browser goes, by its
process group, when the peer ends ("bye", a closed stdin, or --max-seconds).
"""
import ctypes
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_arguments import emit, parse_arguments

PAGE = r"""<!doctype html><html><body><canvas id="c" width="640" height="360"></canvas><script>
const say = (m) => fetch("/out", {method: "POST", body: JSON.stringify(m)});
const args = JSON.parse(decodeURIComponent(location.hash.slice(1)));
const pc = new RTCPeerConnection({iceServers: args.stun ? [{urls: args.stun}] : []});
pc.onconnectionstatechange = () => say({type: "state", state: pc.connectionState});
const mime = "video/" + args.codec.toUpperCase();
function preferCodec() {
  const codecs = RTCRtpReceiver.getCapabilities("video").codecs.filter((c) => c.mimeType.toUpperCase() === mime.toUpperCase());
  for (const t of pc.getTransceivers())
    if ((t.receiver.track && t.receiver.track.kind === "video") && t.setCodecPreferences) t.setCodecPreferences(codecs);
}
let media = null;
function publish() {
  if (media) return media;
  const canvas = document.getElementById("c");
  const g = canvas.getContext("2d");
  setInterval(() => { g.fillStyle = "rgb(200, 40, 40)"; g.fillRect(0, 0, 640, 360); }, 33);
  const audio = new AudioContext({sampleRate: 48000});
  const tone = audio.createOscillator();
  tone.frequency.value = 440;
  const gain = audio.createGain();
  gain.gain.value = 0.35;
  const out = audio.createMediaStreamDestination();
  tone.connect(gain).connect(out);
  tone.start();
  media = {video: canvas.captureStream(30).getVideoTracks()[0], audio: out.stream.getAudioTracks()[0]};
  return media;
}
const seen = {frames: 0, mean: [0, 0, 0], samples: 0, crossings: [], last: 0};
pc.ontrack = (e) => {
  const stream = new MediaStream([e.track]);
  if (e.track.kind === "video") {
    const v = document.createElement("video");
    v.muted = true; v.autoplay = true; v.playsInline = true; v.srcObject = stream;
    document.body.appendChild(v);
    const small = document.createElement("canvas");
    small.width = 64; small.height = 36;
    const g = small.getContext("2d", {willReadFrequently: true});
    const onFrame = () => {
      seen.frames++;
      g.drawImage(v, 0, 0, 64, 36);
      const d = g.getImageData(0, 0, 64, 36).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) { sum[0] += d[i]; sum[1] += d[i + 1]; sum[2] += d[i + 2]; }
      seen.mean = sum.map((s) => s / (d.length / 4));
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
  } else {
    // Remote audio reaches the audio graph only while an element plays the stream too.
    const a = document.createElement("audio");
    a.muted = true; a.autoplay = true; a.srcObject = stream;
    document.body.appendChild(a);
    const ctx = new AudioContext({sampleRate: 48000});
    const tap = ctx.createScriptProcessor(4096, 1, 1);
    tap.onaudioprocess = (ev) => {
      const x = ev.inputBuffer.getChannelData(0);
      let crossings = 0, loud = false;
      for (let i = 0; i < x.length; i++) {
        if (Math.abs(x[i]) > 0.01) loud = true;
        if (i > 0 && (x[i - 1] < 0) !== (x[i] < 0)) crossings++;
      }
      if (!loud) return;
      seen.samples += x.length;
      seen.crossings.push([x.length, crossings]);
      if (seen.crossings.length > 12) seen.crossings.shift();
    };
    ctx.createMediaStreamSource(stream).connect(tap);
    tap.connect(ctx.destination);
  }
};
async function report() {
  const packets = {};
  const stats = await pc.getStats();
  stats.forEach((s) => {
    if (s.type === "inbound-rtp" && s.kind === "video" && s.codecId && stats.get(s.codecId))
      packets[stats.get(s.codecId).mimeType] = (packets[stats.get(s.codecId).mimeType] || 0) + s.packetsReceived;
  });
  let n = 0, c = 0;
  for (const [len, cr] of seen.crossings) { n += len; c += cr; }
  say({type: "report", frames: seen.frames, mean_rgb: seen.mean, audio_samples: seen.samples,
       tone_hz: n ? c / 2 / (n / 48000) : 0, video_packets: packets});
}
function gathered() {
  return new Promise((done) => {
    if (pc.iceGatheringState === "complete") return done();
    pc.addEventListener("icegatheringstatechange", () => { if (pc.iceGatheringState === "complete") done(); });
  });
}
async function describe(kind) {
  await pc.setLocalDescription(kind === "offer" ? await pc.createOffer() : await pc.createAnswer());
  await gathered();
  say({type: kind, sdp: pc.localDescription.sdp});
}
async function handle(m) {
  if (m.type === "offer" || m.type === "answer") {
    await pc.setRemoteDescription({type: m.type, sdp: m.sdp});
    if (m.type === "offer") {
      if (args.mode === "publisher") {
        const tracks = publish();
        for (const t of pc.getTransceivers()) {
          const kind = t.receiver.track.kind;
          await t.sender.replaceTrack(kind === "video" ? tracks.video : tracks.audio);
          t.direction = "sendonly";
        }
      }
      preferCodec();
      await describe("answer");
    }
  } else if (m.type === "candidate") {
    await pc.addIceCandidate({candidate: m.candidate, sdpMid: m.sdpMid, sdpMLineIndex: m.sdpMLineIndex});
  } else if (m.type === "report") {
    await report();
  }
}
(async () => {
  if (args.role === "offerer") {
    if (args.mode === "publisher") {
      const tracks = publish();
      pc.addTransceiver(tracks.video, {direction: "sendonly"});
      pc.addTransceiver(tracks.audio, {direction: "sendonly"});
    } else {
      pc.addTransceiver("video", {direction: "recvonly"});
      pc.addTransceiver("audio", {direction: "recvonly"});
    }
    preferCodec();
    await describe("offer");
  }
  while (true) {
    const r = await fetch("/in");
    if (r.status === 204) continue;
    const m = await r.json();
    if (m.type === "bye") break;
    try { await handle(m); } catch (e) { say({type: "error", error: String(e)}); }
  }
})().catch((e) => say({type: "error", error: String(e)}));
</script></body></html>
"""


def die_with_parent():
    """In the browser's process before it starts: it gets SIGKILL when this peer ends, however it ends."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def main():
    args = parse_arguments(["vp8", "vp9", "av1", "h264"])

    inbox = queue.Queue()
    ended = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            if self.path == "/":
                body = PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif self.path == "/in":
                try:
                    body = json.dumps(inbox.get(timeout=1)).encode()
                except queue.Empty:
                    self.send_response(204)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:
                self.send_response(404)
                self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            try:
                emit(json.loads(self.rfile.read(length)))
            except ValueError:
                pass
            self.send_response(204)
            self.end_headers()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="browser-peer-")
    page_args = json.dumps({"mode": args.mode, "role": args.role, "codec": args.codec, "stun": args.stun})
    url = "http://127.0.0.1:%d/#%s" % (server.server_address[1], urllib.parse.quote(page_args))
    browser = subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
         "--user-data-dir=" + profile, "--autoplay-policy=no-user-gesture-required",
         # Candidates on loopback, with their addresses (no mDNS names our agent could not resolve).
         "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns",
         "--force-webrtc-ip-handling-policy=default", url],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
        preexec_fn=die_with_parent)

    def group_gone(seconds):
        """Whether every process of the browser's group has ended within `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                os.killpg(browser.pid, 0)
            except ProcessLookupError:
                return True
            time.sleep(0.05)
        return False

    def kill_browser():
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        # Reaped directly: this also runs in the SIGTERM handler, which may interrupt a Popen.wait holding its lock.
        try:
            os.waitpid(browser.pid, 0)
        except ChildProcessError:
            pass
        # Its other processes may still be writing into the profile folder.
        group_gone(2)

    def stop_browser():
        try:
            os.killpg(browser.pid, signal.SIGTERM)
            browser.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        if not group_gone(1):
            kill_browser()

    # A test stops this peer with SIGTERM and gives it little time: the browser is killed at once, so that its
    # profile folder can go before the peer is killed in turn.
    def on_term(*_):
        kill_browser()
        shutil.rmtree(profile, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, on_term)

    def read_stdin():
        for line in sys.stdin:
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            inbox.put(msg)
            if msg.get("type") == "bye":
                break
        ended.set()

    threading.Thread(target=read_stdin, daemon=True).start()
    deadline = time.monotonic() + args.max_seconds
    while not ended.wait(0.2):
        if time.monotonic() > deadline or browser.poll() is not None:
            break
    stop_browser()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
