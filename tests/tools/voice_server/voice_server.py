#!/usr/bin/python3
"""Test voice server: serves the INIT exchange and the command channel of the voice protocol on one UDP port.

Test tooling, not part of the client. Start it with a port (0 picks a free one; the "listening" event names
it) and a time limit; steer it with JSON lines on standard input and read its events, JSON lines on standard
output. See README.md.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vserver import packet, server  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (127.0.0.1 or ::1)")
    parser.add_argument("--port", type=int, default=0, help="UDP port; 0 picks a free one")
    parser.add_argument("--max-seconds", type=float, default=30.0, help="exit by itself after this long")
    parser.add_argument("--seed", type=int, default=0, help="seed of puzzles, cookies and fault draws")
    parser.add_argument("--config", default=None,
                        help='JSON object with "init", "session", "faults", "fault_seed"; @FILE reads a file')
    parser.add_argument("--pre-handshake-key", default=None, help="64 bytes as hex: the pre-handshake constant")
    parser.add_argument("--no-control", action="store_true", help="do not read control lines from stdin")
    args = parser.parse_args(argv)
    config = None
    if args.config:
        text = open(args.config[1:]).read() if args.config.startswith("@") else args.config
        config = json.loads(text)
    pre = bytes.fromhex(args.pre_handshake_key) if args.pre_handshake_key else packet.DEFAULT_PRE_HANDSHAKE
    if len(pre) < 64:
        parser.error("the pre-handshake key needs 64 bytes")
    voice = server.Voice_Server(args.host, args.port, config, args.seed, args.max_seconds, pre)
    voice.run(None if args.no_control else sys.stdin.fileno())
    return 0


if __name__ == "__main__":
    sys.exit(main())
