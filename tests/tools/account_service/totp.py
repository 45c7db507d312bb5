"""Time-based one-time passwords as authenticator apps make them: HMAC-SHA-1 over the count of 30-second steps
since the epoch, dynamically truncated, six digits; secrets travel as Base32 without padding."""

import base64
import hashlib
import hmac
import os
import struct
import time

STEP = 30


def new_secret():
    return base64.b32encode(os.urandom(20)).decode("ascii").rstrip("=")


def secret_bytes(secret):
    text = secret.upper().replace(" ", "")
    return base64.b32decode(text + "=" * (-len(text) % 8))


def code_at(key, when, digits=6, digest=hashlib.sha1):
    """The code of the raw `key` at Unix time `when`."""
    mac = hmac.new(key, struct.pack(">Q", int(when) // STEP), digest).digest()
    offset = mac[-1] & 0x0F
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % 10 ** digits).zfill(digits)


def code(secret, when=None):
    """The six-digit code of a Base32 `secret` now (or at `when`)."""
    return code_at(secret_bytes(secret), time.time() if when is None else when)


def accepts(secret, given, when=None, window=1):
    """Whether `given` is the code of the step at `when` or of one of `window` steps either side (clock skew)."""
    now = time.time() if when is None else when
    key = secret_bytes(secret)
    return any(hmac.compare_digest(code_at(key, now + k * STEP), str(given)) for k in range(-window, window + 1))
