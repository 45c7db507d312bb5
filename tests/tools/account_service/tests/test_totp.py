"""The second factor's codes against RFC 6238's SHA-1 vectors, and the skew the confirmation accepts."""

import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import totp  # noqa: E402

RFC_KEY = b"12345678901234567890"


class Totp_Test(unittest.TestCase):
    def test_rfc_6238_sha1_vectors(self):
        vectors = [(59, "94287082"), (1111111109, "07081804"), (1111111111, "14050471"),
                   (1234567890, "89005924"), (2000000000, "69279037"), (20000000000, "65353130")]
        for when, expected in vectors:
            self.assertEqual(totp.code_at(RFC_KEY, when, digits=8), expected, when)
            # Six digits are the last six of the same number; through the Base32 form of the key too.
            secret = base64.b32encode(RFC_KEY).decode().rstrip("=")
            self.assertEqual(totp.code(secret, when), expected[2:], when)

    def test_a_code_holds_one_step_either_side_and_no_further(self):
        secret = totp.new_secret()
        now = 1798416000
        given = totp.code(secret, now)
        cases = [(0, True), (29, True), (-30, True), (30, True), (-31, False), (60, False)]
        for shift, accepted in cases:
            self.assertEqual(totp.accepts(secret, given, now + shift), accepted, shift)
        self.assertFalse(totp.accepts(secret, "", now))
        self.assertFalse(totp.accepts(totp.new_secret(), given, now))


if __name__ == "__main__":
    unittest.main()
