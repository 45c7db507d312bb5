// A python3-cryptography check of the identity keys' ECDSA signatures, independent of our crypto code.
#pragma once

namespace velmora_test {

// Arguments: the public key text (Base64 of its DER record, read here), the data and the DER signature, both
// in hex. Verifies ECDSA over SHA-256 of the data on P-256 and prints "valid" or "invalid".
inline const char* const kPythonEcdsaVerify = R"(
import sys, base64
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.exceptions import InvalidSignature

def tlv(buf, pos):
    tag, length = buf[pos], buf[pos + 1]
    pos += 2
    if length & 0x80:
        count = length & 0x7f
        length = int.from_bytes(buf[pos:pos + count], 'big')
        pos += count
    return tag, buf[pos:pos + length], pos + length

der = base64.b64decode(sys.argv[1], validate=True)
tag, body, _ = tlv(der, 0)
assert tag == 0x30
fields, pos = [], 0
while pos < len(body):
    tag, value, pos = tlv(body, pos)
    fields.append((tag, value))
assert [t for t, _ in fields[:4]] == [0x03, 0x02, 0x02, 0x02]
assert fields[0][1] == b'\x07\x00'          # one bit, 0: public
assert int.from_bytes(fields[1][1], 'big') == 32
x, y = (int.from_bytes(v, 'big') for _, v in fields[2:4])
key = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
try:
    key.verify(bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[2]), ec.ECDSA(hashes.SHA256()))
    print('valid')
except InvalidSignature:
    print('invalid')
)";

}  // namespace velmora_test
