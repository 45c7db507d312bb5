"""What the peer scripts of this folder share: their arguments and their output lines."""
import argparse
import json
import sys


def parse_arguments(codecs):
    """The arguments every peer takes; `codecs` are the --codec values it knows (the first is the default)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["publisher", "viewer"], required=True)
    parser.add_argument("--role", choices=["offerer", "answerer"], required=True)
    parser.add_argument("--codec", choices=codecs, default=codecs[0])
    parser.add_argument("--stun", default="")
    parser.add_argument("--max-seconds", type=float, default=60)
    parser.add_argument("--size", default="640x360", help="the publisher's picture, WIDTHxHEIGHT")
    # A publisher that takes a new SSRC for its video this often (seconds; 0: never), as a broken or hostile
    # sender may.
    parser.add_argument("--ssrc-every", type=float, default=0)
    # An offerer that also offers a data channel; reports tell its state.
    parser.add_argument("--data-channel", action="store_true")
    parser.add_argument("--picture", choices=["colour", "clock"], default="colour")
    # A hostile viewer: once {"type": "flood"} comes, it sends this many NACKs a second, each naming the last
    # 100 video packets it received, and this many PLIs a second (0: none).
    parser.add_argument("--nack-flood", type=float, default=0)
    parser.add_argument("--pli-flood", type=float, default=0)
    return parser.parse_args()


def emit(obj):
    """One JSON line on standard output, flushed at once."""
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()
