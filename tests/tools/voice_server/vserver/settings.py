"""The protocol settings of the build (deps/velmora_common_lib/src/protocol_settings.h), read from that header so
that the test server and the client always hold the same values: the pre-handshake constant, the version-signing
public key and the context label of the account identity proof."""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "deps", "velmora_common_lib",
                      "src", "protocol_settings.h")


def read_defines(path=HEADER):
    """{name: text} of every `#define NAME "..." "..."` of the header (adjacent literals joined)."""
    with open(path, encoding="utf-8") as handle:
        source = handle.read().replace("\\\n", " ")
    found = {}
    for match in re.finditer(r'^\s*#define\s+(\w+)\s+((?:"[^"]*"\s*)+)$', source, re.MULTILINE):
        found[match.group(1)] = "".join(re.findall(r'"([^"]*)"', match.group(2)))
    return found


_DEFINES = read_defines()
PRE_HANDSHAKE = bytes.fromhex(_DEFINES["VELMORA_PRE_HANDSHAKE_CONSTANT"])
VERSION_SIGNING_KEY = bytes.fromhex(_DEFINES["VELMORA_VERSION_SIGNING_KEY"])
IDENTITY_PROOF_LABEL = _DEFINES["VELMORA_IDENTITY_PROOF_LABEL"].encode()
