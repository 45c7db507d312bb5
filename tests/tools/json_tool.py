"""What the Python test servers of this folder share: JSON event lines on standard output and the command line
(--config JSON or @FILE, --max-seconds), with SIGTERM ending the server."""

import argparse
import json
import signal
import sys
import threading
import time

START = time.monotonic()
OUTPUT_LOCK = threading.Lock()


def emit(event, **fields):
    """Writes one event line: {"event": ..., "t": milliseconds since start, ...fields}."""
    fields = {"event": event, "t": int((time.monotonic() - START) * 1000), **fields}
    with OUTPUT_LOCK:
        sys.stdout.write(json.dumps(fields) + "\n")
        sys.stdout.flush()


def reply_bytes(value):
    """A configured reply: a text (sent as UTF-8), {"hex": "..."} for raw bytes, {"repeat": "ab", "times": N},
    {"file": path} for the bytes of a file (read at each reply), or bytes as they are."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    if isinstance(value, dict):
        if "hex" in value:
            return bytes.fromhex(value["hex"])
        if "repeat" in value:
            return value["repeat"].encode() * int(value.get("times", 1))
        if "file" in value:
            with open(value["file"], "rb") as f:
                return f.read()
    return str(value).encode("utf-8")


def main(description, make_server, argv=None):
    """Parses the command line, builds the server from its config and runs it for at most --max-seconds."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--config", default="{}", help="JSON object (see README.md); @FILE reads a file")
    parser.add_argument("--max-seconds", type=float, default=60.0, help="exit by itself after this long")
    args = parser.parse_args(argv)
    text = open(args.config[1:]).read() if args.config.startswith("@") else args.config
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    make_server(json.loads(text)).run(args.max_seconds)
    return 0
