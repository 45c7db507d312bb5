"""An independent WebRTC peer (aiortc) for the layer's interop tests, signalled by JSON lines.

Usage: aiortc_peer.py --mode publisher|viewer --role offerer|answerer [--codec vp8|h264|vp8-then-h264|h264-baseline] [--stun URL]
                      [--max-seconds N] [--size WxH] [--picture colour|clock] [--ssrc-every SECONDS] [--data-channel]
                      [--nack-flood PER_SECOND] [--pli-flood PER_SECOND]

stdin (one JSON object per line):  {"type": "offer"|"answer", "sdp": text}
                                   {"type": "candidate", "candidate": "candidate:...", "sdpMid": mid, "sdpMLineIndex": n}
                                   {"type": "report"}   asks for a report now
                                   {"type": "flood"}    a hostile viewer starts its NACKs and PLIs (--nack-flood,
                                                        --pli-flood)
                                   {"type": "bye"}      ends the peer
stdout:                            {"type": "offer"|"answer", "sdp": text} (candidates are in the description)
                                   {"type": "state", "state": connection state}
                                   {"type": "report", "frames": n, "mean_rgb": [r, g, b], "audio_samples": n,
                                    "tone_hz": f, "video_packets": {mime type: n}, "rtx_unsignalled": n, ...}
The publisher sends a picture of one colour (RGB 200, 40, 40), 640x360 or of --size, or with --picture clock a
640x360 one that changes every frame (colour bars moving sideways under a clock with tenths of seconds), and a
440 Hz Opus tone; the viewer reports what it receives. Video is VP8, or with --codec h264 H.264 alone: Constrained High 3.1 in packetization mode 1,
the profile our side lists (aiortc itself lists only Baseline profiles). With --codec vp8-then-h264 an answerer
knows both: its first answer keeps the offer's order, each later one names H.264 alone. With --codec h264-baseline
it names aiortc's own H.264 entries alone, its Baseline profiles. The viewer counts the
video RTP packets of each codec it receives. ICE stays on 127.0.0.1. The peer ends
by itself after --max-seconds. With --stun the URL ("stun:host:port") is the one server of its ICE server list.
"""
import asyncio
import fractions
import json
import math
import random
import sys
import time

import aioice.ice
import numpy
from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCRtpCodecParameters, RTCSessionDescription
from aiortc import codecs as aiortc_codecs
from aiortc.rtcrtpparameters import RTCRtcpFeedback
from aiortc.rtcrtpsender import RTCRtpSender
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack, MediaStreamError
from aiortc.sdp import candidate_from_sdp
import av

from peer_arguments import emit, parse_arguments

# Loopback only: the tests make no traffic on the machine's other interfaces.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []

COLOUR = (200, 40, 40)
TONE_HZ = 440.0


class ColourTrack(VideoStreamTrack):
    def __init__(self, width=640, height=360):
        super().__init__()
        self.width, self.height = width, height

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        image = numpy.zeros((self.height, self.width, 3), numpy.uint8)
        image[:, :] = COLOUR
        frame = av.VideoFrame.from_ndarray(image, format="rgb24")
        frame.pts = pts
        frame.time_base = time_base
        return frame


# The segments of each digit of a seven-segment display: top, upper left, upper right, middle, lower left, lower
# right, bottom.
SEGMENTS = {"0": "1110111", "1": "0010010", "2": "1011101", "3": "1011011", "4": "0111010", "5": "1101011",
            "6": "1101111", "7": "1010010", "8": "1111111", "9": "1111011"}
BARS = numpy.array([(230, 230, 230), (230, 210, 40), (40, 200, 210), (40, 190, 60), (200, 50, 190), (210, 50, 40),
                    (40, 60, 200), (30, 30, 30)], numpy.uint8)


def draw_digit(image, digit, x, y, w=36, h=72, t=8):
    """A seven-segment digit in white with its top left corner at (x, y)."""
    half = h // 2
    boxes = [(x, y, w, t), (x, y, t, half), (x + w - t, y, t, half), (x, y + half - t // 2, w, t),
             (x, y + half, t, half), (x + w - t, y + half, t, half), (x, y + h - t, w, t)]
    for on, (bx, by, bw, bh) in zip(SEGMENTS[digit], boxes):
        if on == "1":
            image[by:by + bh, bx:bx + bw] = 255


class ClockTrack(VideoStreamTrack):
    """Colour bars that move 6 pixels to the side each frame, under the time of day with its tenths."""

    def __init__(self):
        super().__init__()
        self.frame = 0
        self.strip = numpy.repeat(BARS, 80, axis=0)   # 640 pixels of eight bars

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        image = numpy.empty((360, 640, 3), numpy.uint8)
        image[:, :] = numpy.roll(self.strip, self.frame * 6, axis=0)[numpy.newaxis, :, :]
        image[120:240, 60:552] = (20, 20, 20)
        now = time.time()
        text = time.strftime("%H%M%S", time.localtime(now)) + str(int(now * 10) % 10)
        x = 84
        for i, digit in enumerate(text):
            draw_digit(image, digit, x, 144)
            x += 48
            if i in (1, 3):   # a colon
                image[160:168, x + 2:x + 10] = 255
                image[192:200, x + 2:x + 10] = 255
                x += 20
            elif i == 5:      # the decimal point
                image[208:216, x + 2:x + 10] = 255
                x += 20
        self.frame += 1
        frame = av.VideoFrame.from_ndarray(image, format="rgb24")
        frame.pts = pts
        frame.time_base = time_base
        return frame


class ToneTrack(AudioStreamTrack):
    def __init__(self):
        super().__init__()
        self._start = None
        self._samples = 0

    async def recv(self):
        rate, n = 48000, 960
        if self._start is None:
            self._start = asyncio.get_event_loop().time()
        wait = self._start + self._samples / rate - asyncio.get_event_loop().time()
        if wait > 0:
            await asyncio.sleep(wait)
        t = (numpy.arange(n) + self._samples) / rate
        tone = (numpy.sin(2 * math.pi * TONE_HZ * t) * 12000).astype(numpy.int16)
        frame = av.AudioFrame.from_ndarray(numpy.repeat(tone, 2).reshape(1, -1), format="s16", layout="stereo")
        frame.sample_rate = rate
        frame.pts = self._samples
        frame.time_base = fractions.Fraction(1, rate)
        self._samples += n
        return frame


class Viewer:
    def __init__(self):
        self.frames = 0
        self.mean = [0.0, 0.0, 0.0]
        self.audio = []
        self.packets = {}
        self.vp8_key_starts = 0  # VP8 packets that begin a key frame (what a viewer that lost the first waits for)
        self.plis = 0  # key-frame requests this viewer sent
        self.rtx_unsignalled = 0  # retransmissions on an SSRC the sender's description did not pair with its stream
        self.last_ssrc = None
        self.media_ssrc = None
        self.last_seqs = []  # the sequence numbers of the last 100 video packets received
        self.receiver = None
        self.nacks = 0  # NACKs and PLIs the flood sent
        self.flood_plis = 0

    def count_packets(self, receiver):
        """Counts the video RTP packets `receiver` gets, by the mime type of their payload type; answers the task
        that asks for key frames while nothing decodes."""
        codecs = receiver._RTCRtpReceiver__codecs
        handle = receiver._handle_rtp_packet

        async def counted(packet, arrival_time_ms):
            codec = codecs.get(packet.payload_type)
            if codec is not None:
                self.packets[codec.mimeType] = self.packets.get(codec.mimeType, 0) + 1
                if codec.mimeType == "video/rtx" and packet.ssrc not in receiver._RTCRtpReceiver__rtx_ssrc:
                    self.rtx_unsignalled += 1  # aiortc drops these
                self.last_ssrc = packet.ssrc
                if codec.mimeType != "video/rtx":
                    self.media_ssrc = packet.ssrc
                    self.last_seqs.append(packet.sequence_number)
                    del self.last_seqs[:-100]
                if codec.mimeType == "video/VP8" and vp8_key_start(packet.payload):
                    self.vp8_key_starts += 1
            await handle(packet, arrival_time_ms)

        receiver._handle_rtp_packet = counted
        send_pli = receiver._send_rtcp_pli

        async def counted_pli(media_ssrc):
            self.plis += 1
            await send_pli(media_ssrc)

        receiver._send_rtcp_pli = counted_pli
        self.receiver = receiver
        return asyncio.ensure_future(self.ask_for_key_frames(receiver))

    async def flood(self, nacks_per_second, plis_per_second):
        """A hostile viewer's feedback: NACKs each naming the last 100 packets received (about 50 bytes each),
        and PLIs, at these rates, for as long as the peer runs."""
        start = asyncio.get_event_loop().time()
        while True:
            await asyncio.sleep(0.005)
            if self.receiver is None or self.media_ssrc is None:
                continue
            elapsed = asyncio.get_event_loop().time() - start
            while nacks_per_second > 0 and self.nacks < elapsed * nacks_per_second:
                self.nacks += 1
                await self.receiver._send_rtcp_nack(self.media_ssrc, sorted(set(self.last_seqs)))
            while plis_per_second > 0 and self.flood_plis < elapsed * plis_per_second:
                self.flood_plis += 1
                await self.receiver._send_rtcp_pli(self.media_ssrc)

    async def ask_for_key_frames(self, receiver):
        """Asks for a key frame while video arrives and nothing decodes, as browsers do. aiortc itself asks only
        when its jitter buffer overflows, so a viewer whose first key frame never reached it (sent as the DTLS
        handshake ended, before aiortc could unprotect it) would decode nothing for good."""
        packets, frames = 0, 0
        while True:
            await asyncio.sleep(1.0)
            arrived = sum(self.packets.values())
            if arrived > packets and self.frames == frames and self.last_ssrc is not None:
                await receiver._send_rtcp_pli(self.last_ssrc)
            packets, frames = arrived, self.frames

    async def video(self, track):
        while True:
            try:
                frame = await track.recv()
            except MediaStreamError:
                return
            self.frames += 1
            rgb = frame.to_ndarray(format="rgb24")
            self.mean = [float(rgb[:, :, i].mean()) for i in range(3)]

    async def sound(self, track):
        while True:
            try:
                frame = await track.recv()
            except MediaStreamError:
                return
            data = frame.to_ndarray().reshape(-1)
            channels = len(frame.layout.channels)
            self.audio.extend(data[::channels].tolist())
            del self.audio[:-48000 * 4]

    def report(self):
        tone = 0.0
        if len(self.audio) >= 4800:
            x = numpy.array(self.audio[-48000:], dtype=float)
            spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x))))
            tone = float(numpy.argmax(spectrum[1:]) + 1) * 48000 / len(x)
        return {"type": "report", "frames": self.frames, "mean_rgb": self.mean, "audio_samples": len(self.audio), "tone_hz": tone,
                "video_packets": self.packets, "vp8_key_starts": self.vp8_key_starts, "plis": self.plis,
                "rtx_unsignalled": self.rtx_unsignalled, "flood_nacks": self.nacks, "flood_plis": self.flood_plis}


def vp8_key_start(payload):
    """Whether a VP8 RTP payload starts a key frame: the descriptor's start bit with partition 0, and the frame
    header's inverse key-frame bit clear."""
    if len(payload) < 2 or not payload[0] & 0x10 or payload[0] & 0x07:
        return False
    at = 1
    if payload[0] & 0x80:
        ext = payload[1]
        at = 2
        if ext & 0x80:
            at += 2 if at < len(payload) and payload[at] & 0x80 else 1
        if ext & 0x40:
            at += 1
        if ext & 0x30:
            at += 1
    return at < len(payload) and not payload[at] & 0x01


def prefer_h264(pc, profile="640c1f"):
    """Every video transceiver of `pc` negotiates H.264 only: Constrained High, or the profiles starting with
    `profile` (aiortc's own: "42" for its Baseline ones), each with its retransmission format."""
    codecs = RTCRtpSender.getCapabilities("video").codecs
    h264 = [c for c in codecs if c.mimeType == "video/H264" and c.parameters.get("profile-level-id", "").startswith(profile)]
    h264 += [c for c in codecs if c.mimeType == "video/rtx"]  # aiortc's one entry for every codec's RTX
    for t in pc.getTransceivers():
        if t.kind == "video":
            t.setCodecPreferences(h264)


async def hop_ssrc(sender, every):
    """Gives `sender` a new SSRC every `every` seconds, one no description announced; each new stream starts
    with a key frame, and the receiver's key-frame requests for it reach the sender."""
    while True:
        await asyncio.sleep(every)
        sender._ssrc = random.randint(1, 0xFFFFFFFE)
        sender.transport._rtp_router.register_sender(sender, sender._ssrc)
        sender._RTCRtpSender__force_keyframe = True


async def main():
    args = parse_arguments(["vp8", "h264", "vp8-then-h264", "h264-baseline"])
    if args.codec in ("h264", "vp8-then-h264"):
        # With the feedback and the retransmission format aiortc gives its own codecs: without them no loss was
        # asked for again (each waited for a key frame) and half the pictures were not shown.
        aiortc_codecs.CODECS["video"] += [
            RTCRtpCodecParameters(
                mimeType="video/H264", clockRate=90000, payloadType=103,
                rtcpFeedback=[RTCRtcpFeedback(type="nack"), RTCRtcpFeedback(type="nack", parameter="pli"),
                              RTCRtcpFeedback(type="goog-remb")],
                parameters={"level-asymmetry-allowed": "1", "packetization-mode": "1", "profile-level-id": "640c1f"}),
            RTCRtpCodecParameters(mimeType="video/rtx", clockRate=90000, payloadType=104, parameters={"apt": 103}),
        ]

    pc = RTCPeerConnection(RTCConfiguration(iceServers=[RTCIceServer(urls=args.stun)])) if args.stun else RTCPeerConnection()
    viewer = Viewer()
    tasks = []

    @pc.on("connectionstatechange")
    def on_state():
        emit({"type": "state", "state": pc.connectionState})

    @pc.on("track")
    def on_track(track):
        if track.kind == "video":
            for t in pc.getTransceivers():
                if t.receiver.track is track:
                    tasks.append(viewer.count_packets(t.receiver))
        tasks.append(asyncio.ensure_future(viewer.video(track) if track.kind == "video" else viewer.sound(track)))

    if args.mode == "publisher":
        width, height = (int(n) for n in args.size.split("x"))
        video_sender = pc.addTrack(ClockTrack() if args.picture == "clock" else ColourTrack(width, height))
        pc.addTrack(ToneTrack())
        if args.ssrc_every > 0:
            tasks.append(asyncio.ensure_future(hop_ssrc(video_sender, args.ssrc_every)))
    elif args.role == "offerer":
        pc.addTransceiver("video", direction="recvonly")
        pc.addTransceiver("audio", direction="recvonly")

    channel = pc.createDataChannel("chat") if args.data_channel and args.role == "offerer" else None

    if args.role == "offerer":
        if args.codec == "h264":
            prefer_h264(pc)
        elif args.codec == "h264-baseline":
            prefer_h264(pc, "42")
        await pc.setLocalDescription(await pc.createOffer())
        emit({"type": "offer", "sdp": pc.localDescription.sdp})

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    deadline = loop.time() + args.max_seconds
    answers = 0
    while loop.time() < deadline:
        try:
            line = await asyncio.wait_for(reader.readline(), timeout=max(0.1, deadline - loop.time()))
        except asyncio.TimeoutError:
            break
        if not line:
            break
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        kind = msg.get("type")
        if kind in ("offer", "answer"):
            # The codecs an answer names are chosen as the offer is set.
            if kind == "offer" and args.codec == "vp8-then-h264" and answers > 0:
                prefer_h264(pc)
            await pc.setRemoteDescription(RTCSessionDescription(sdp=msg["sdp"], type=kind))
            if kind == "offer":
                if args.codec == "h264":
                    prefer_h264(pc)
                elif args.codec == "h264-baseline":
                    prefer_h264(pc, "42")
                await pc.setLocalDescription(await pc.createAnswer())
                answers += 1
                emit({"type": "answer", "sdp": pc.localDescription.sdp})
        elif kind == "candidate":
            text = msg.get("candidate", "")
            if text.startswith("candidate:"):
                candidate = candidate_from_sdp(text[len("candidate:"):])
                candidate.sdpMid = msg.get("sdpMid")
                candidate.sdpMLineIndex = msg.get("sdpMLineIndex")
                await pc.addIceCandidate(candidate)
        elif kind == "report":
            report = viewer.report()
            if channel is not None:
                report["data_channel"] = channel.readyState
            emit(report)
        elif kind == "flood":
            tasks.append(asyncio.ensure_future(viewer.flood(args.nack_flood, args.pli_flood)))
        elif kind == "bye":
            break
    for t in tasks:
        t.cancel()
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main())
