#!/usr/bin/python3
"""Fixtures and measurements for the audio tests, as one command-line program that answers in JSON.

Fixtures come from Debian's programs: speech from espeak-ng, tones and format changes from sox, reference
Opus and Speex streams from opusenc and speexenc. Measurements use audio_analysis (numpy, scipy).

  audio_tool.py speech OUT.wav --rate R [--channels C] [--text T]
  audio_tool.py tone OUT.raw --rate R --freq F --seconds S [--amplitude A]
  audio_tool.py ogg-packets IN.ogg OUT.bin
  audio_tool.py delay REF.raw SIG.raw [--max-lag N]
  audio_tool.py correlation REF.raw SIG.raw --rate R [--cutoff HZ] [--lag N] [--max-lag N]
  audio_tool.py snr REF.raw SIG.raw [--lag N]
  audio_tool.py tone-analysis SIG.raw --rate R [--skip N] [--window N]
  audio_tool.py activity SIG.raw --rate R [--threshold-db D]
  audio_tool.py levels SIG.raw --ranges START:STOP[,START:STOP...]
  audio_tool.py resample IN.raw OUT.raw --from R --to R

Raw files are mono signed 16-bit little-endian. ogg-packets writes each audio packet (header packets left
out) as a 4-byte little-endian length and the bytes, and prints what the stream's header says.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import audio_analysis  # noqa: E402
import numpy as np  # noqa: E402

DEFAULT_TEXT = "The quick brown fox jumps over the lazy dog, and the voice arrives clearly every time."


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


def cmd_speech(args):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "speech.wav")
        run(["espeak-ng", "-v", "en", "-s", "150", "-w", raw, args.text])
        run(["sox", raw, "-r", str(args.rate), "-c", str(args.channels), "-b", "16", "-e", "signed-integer",
             args.out, "rate", "-v"])
    return {"path": args.out}


def cmd_tone(args):
    run(["sox", "-n", "-r", str(args.rate), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", args.out,
         "synth", str(args.seconds), "sine", str(args.freq), "vol", str(args.amplitude)])
    return {"path": args.out}


def ogg_packets(data):
    """The packets of the first logical stream of an Ogg file, in order."""
    packets, current, pos, serial = [], b"", 0, None
    while pos + 27 <= len(data):
        if data[pos:pos + 4] != b"OggS":
            raise ValueError("no Ogg page at %d" % pos)
        page_serial = struct.unpack_from("<I", data, pos + 14)[0]
        segments = data[pos + 26]
        table = data[pos + 27:pos + 27 + segments]
        body = pos + 27 + segments
        if serial is None:
            serial = page_serial
        for lacing in table:
            if page_serial == serial:
                current += data[body:body + lacing]
                if lacing < 255:
                    packets.append(current)
                    current = b""
            body += lacing
        pos = body
    return packets


def cmd_ogg_packets(args):
    with open(args.input, "rb") as f:
        packets = ogg_packets(f.read())
    info = {}
    if packets and packets[0].startswith(b"OpusHead"):
        head = packets[0]
        info = {"codec": "opus", "channels": head[9], "pre_skip": struct.unpack_from("<H", head, 10)[0],
                "input_rate": struct.unpack_from("<I", head, 12)[0]}
        audio = packets[2:]
    elif packets and packets[0].startswith(b"Speex   "):
        head = packets[0]
        (rate, mode, _, channels, _, frame_size, _, frames_per_packet, extra) = struct.unpack_from("<9i", head, 36)
        info = {"codec": "speex", "rate": rate, "mode": mode, "channels": channels, "frame_size": frame_size,
                "frames_per_packet": frames_per_packet}
        audio = packets[2 + extra:]
    else:
        raise ValueError("neither an Opus nor a Speex stream")
    with open(args.out, "wb") as out:
        for p in audio:
            out.write(struct.pack("<I", len(p)))
            out.write(p)
    info["packets"] = len(audio)
    return info


def cmd_delay(args):
    ref, sig = audio_analysis.read_pcm16(args.reference), audio_analysis.read_pcm16(args.signal)
    return {"lag": audio_analysis.delay(ref, sig, args.max_lag)}


def cmd_correlation(args):
    ref, sig = audio_analysis.read_pcm16(args.reference), audio_analysis.read_pcm16(args.signal)
    value, lag = audio_analysis.correlation(ref, sig, args.lag, args.rate, args.cutoff, args.max_lag)
    return {"correlation": value, "lag": lag}


def cmd_timeline(args):
    ref, sig = audio_analysis.read_pcm16(args.reference), audio_analysis.read_pcm16(args.signal)
    return audio_analysis.timeline(ref, sig, args.part, args.max_lag, args.local_lag)


def cmd_snr(args):
    ref, sig = audio_analysis.read_pcm16(args.reference), audio_analysis.read_pcm16(args.signal)
    value = audio_analysis.snr_db(ref, sig, args.lag)
    return {"snr_db": value if value != float("inf") else 999.0}


def cmd_tone_analysis(args):
    sig = audio_analysis.read_pcm16(args.signal)[args.skip:]
    if not args.window:
        return audio_analysis.tone(sig, args.rate)
    # Each whole window on its own, the median of each figure: a short gap (an underrun) spoils only its window.
    # Silent windows (before or after the sound) carry no tone and are left out.
    windows = [audio_analysis.tone(sig[at:at + args.window], args.rate)
               for at in range(0, len(sig) - args.window + 1, args.window)
               if np.any(sig[at:at + args.window])]
    if not windows:
        raise ValueError("no window with sound")
    return {key: float(np.median([w[key] for w in windows])) for key in windows[0]}


def cmd_activity(args):
    onset, end = audio_analysis.activity(audio_analysis.read_pcm16(args.signal), args.rate, args.threshold_db)
    return {"onset": onset, "end": end}


def cmd_levels(args):
    sig = audio_analysis.read_pcm16(args.signal)
    ranges = [tuple(int(v) for v in r.split(":")) for r in args.ranges.split(",") if r]
    return {"levels_db": [audio_analysis.level_db(sig, a, b) for a, b in ranges]}


def cmd_resample(args):
    sig = audio_analysis.read_pcm16(args.input)
    out = audio_analysis.resample(sig, args.source_rate, args.target_rate)
    np.clip(np.rint(out), -32768, 32767).astype("<i2").tofile(args.out)
    return {"frames": int(len(out))}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("speech")
    p.add_argument("out")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--channels", type=int, default=1)
    p.add_argument("--text", default=DEFAULT_TEXT)
    p.set_defaults(func=cmd_speech)

    p = sub.add_parser("tone")
    p.add_argument("out")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--freq", type=float, required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--amplitude", type=float, default=0.5)
    p.set_defaults(func=cmd_tone)

    p = sub.add_parser("ogg-packets")
    p.add_argument("input")
    p.add_argument("out")
    p.set_defaults(func=cmd_ogg_packets)

    p = sub.add_parser("delay")
    p.add_argument("reference")
    p.add_argument("signal")
    p.add_argument("--max-lag", type=int, default=None)
    p.set_defaults(func=cmd_delay)

    p = sub.add_parser("correlation")
    p.add_argument("reference")
    p.add_argument("signal")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--cutoff", type=float, default=None)
    p.add_argument("--lag", type=int, default=None)
    p.add_argument("--max-lag", type=int, default=4800)
    p.set_defaults(func=cmd_correlation)

    p = sub.add_parser("timeline")
    p.add_argument("reference")
    p.add_argument("signal")
    p.add_argument("--part", type=int, required=True)
    p.add_argument("--max-lag", type=int, required=True)
    p.add_argument("--local-lag", type=int, required=True)
    p.set_defaults(func=cmd_timeline)

    p = sub.add_parser("snr")
    p.add_argument("reference")
    p.add_argument("signal")
    p.add_argument("--lag", type=int, default=0)
    p.set_defaults(func=cmd_snr)

    p = sub.add_parser("tone-analysis")
    p.add_argument("signal")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--skip", type=int, default=0)
    p.add_argument("--window", type=int, default=0)
    p.set_defaults(func=cmd_tone_analysis)

    p = sub.add_parser("activity")
    p.add_argument("signal")
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--threshold-db", type=float, default=-40.0)
    p.set_defaults(func=cmd_activity)

    p = sub.add_parser("levels")
    p.add_argument("signal")
    p.add_argument("--ranges", required=True)
    p.set_defaults(func=cmd_levels)

    p = sub.add_parser("resample")
    p.add_argument("input")
    p.add_argument("out")
    p.add_argument("--from", dest="source_rate", type=int, required=True)
    p.add_argument("--to", dest="target_rate", type=int, required=True)
    p.set_defaults(func=cmd_resample)

    args = parser.parse_args()
    try:
        result = args.func(args)
    except (subprocess.CalledProcessError, ValueError, OSError) as error:
        detail = getattr(error, "stderr", b"") or b""
        print(json.dumps({"error": str(error), "detail": detail.decode(errors="replace")}))
        return 1
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
