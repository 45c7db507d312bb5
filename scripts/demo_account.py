#!/usr/bin/python3
"""The account side of scripts/run.sh's demo: writes into a run folder what the project's own account service
(tests/tools/account_service) and push service (tests/tools/push_service) are started with, and after them the
file of their addresses the program is pointed at.

    demo_account.py services RUN_DIR PB_DIR    a test CA with a certificate for 127.0.0.1 (pki/), the account
                                               service's config with the demo account (account.json) and the
                                               push service's (push.json); prints the account's e-mail and
                                               password, one line each
    demo_account.py addresses RUN_DIR ACCOUNT_PORT PUSH_PORT
                                               the services' addresses in the form of "sync_redirect.json"
                                               (sync_redirect.json), for velmora's --sync-redirect-file
    demo_account.py cache CACHE_DIR            the pictures of the badge catalogue and of the account's avatar in
                                               an installation's cache: the program fetches such pictures only from
                                               addresses the system's authorities vouch for, which a loopback
                                               service is not

The demo account holds its item key (wrapped for its password), two badges of the service's catalogue, an avatar
the service signed, and no items yet; the first sign-in makes its identity. The service signs identities and the
avatar under the test voice server's chain root, which run.sh tells the program to trust.
"""

import base64
import hashlib
import json
import os
import subprocess
import sys
import time

EMAIL = "demo@velmora.test"
PASSWORD = "velmora-demo-2025"
USERNAME = "demo"
ACCOUNT_UUID = "de70de70-0000-4000-8000-00000000d001"
# Two badges of the service's catalogue (tests/tools/account_service/cloud_services.py), with the colour of
# the picture each gets in the cache.
BADGES = {"5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f": "#d4a017",   # Founder
          "c0ffee00-1111-4222-8333-444455556666": "#6a3fb5",   # Night Owl
          "b16b00b5-aaaa-4bbb-8ccc-dddddddddddd": "#1f9e8f"}   # Translator
SHOWN_BADGES = list(BADGES)[:2]
# The catalogue's version, the folder of its images in the cache.
BADGE_LIST_VERSION = "3"
# The test voice server's chain root (scripts/demo_server.json), the root the account's identity chain starts at.
ROOT_PRIVATE_HEX = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718"
# The fake service's identity of every account, which an avatar's signature names.
MYVL_ID = b"\x01" + bytes(32)
# When the demo account was made (2025-01-01 00:00 UTC): the creation time its identities carry. The voice
# library proves no identity whose creation time is 0.
CREATED = 1735689600
MYVLID_SIGN = 6   # the key-chain block type of an identity signer
AVATAR_URL = "https://avatars.velmora.test/demo/online.png"
AVATAR_COLOUR = (224, 112, 32)
# The file through which the account service tells the push service of each change it stored (in the run's
# folder): every installation hears of a change made in another as it happens.
CHANGES_FILE = "changes"


def login_key(password, email):
    """The text a client sends as its password: Base64 of 48 bytes of PBKDF2-HMAC-SHA-512 (10,000 rounds) over
    the password, salted with the lower-case e-mail, a label and the password again."""
    salt = (email.lower() + "qz7Entry" + password).encode()
    return base64.b64encode(hashlib.pbkdf2_hmac("sha512", password.encode(), salt, 10000, 48)).decode()


def wrapped_item_key(password, email):
    """A new item key of the account wrapped for the password, as a client that made the account left it: version
    2, then the AES-256-GCM tag, IV and sealed key, under the PBKDF2-HMAC-SHA-512 key of the password salted with
    the lower-case e-mail, a label and the password again."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM   # noqa: E402 (python3-cryptography)
    salt = (email.lower() + "qz7Wrapperlbl" + password).encode()
    key = hashlib.pbkdf2_hmac("sha512", password.encode(), salt, 10000, 32)
    iv = os.urandom(12)
    sealed = AESGCM(key).encrypt(iv, os.urandom(32), None)
    return bytes([2]) + sealed[-16:] + iv + sealed[:-16]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_pki(folder):
    """A CA and a certificate it signs for 127.0.0.1 and localhost: (CA file, certificate, key)."""
    os.makedirs(folder, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    leaf, leaf_key, csr = (os.path.join(folder, n) for n in ("leaf.pem", "leaf.key", "leaf.csr"))
    ext = os.path.join(folder, "leaf.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca, "-days", "30", "-subj", "/CN=Velmora demo CA")
    openssl("req", *curve, "-keyout", leaf_key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", leaf, "-days", "30",
            "-extfile", ext)
    return ca, leaf, leaf_key


def identity_signer():
    """A key chain of one identity-signing block under the root, valid from yesterday for a month, and the secret
    scalar of its key: (scalar bytes, chain bytes)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "voice_server"))
    from vserver import handshake as hs   # noqa: E402 (the test server's Ed25519 scalar arithmetic)
    now = int(time.time())
    root = int.from_bytes(bytes.fromhex(ROOT_PRIVATE_HEX), "little")
    k = int.from_bytes(os.urandom(32), "little") % hs.L
    key = hs.base_point_times(k)
    block, data = hs.block_bytes(key, MYVLID_SIGN, now - 86400, now + 30 * 86400)
    h = int.from_bytes(hs.clamp(hashlib.sha512(key + data).digest()), "little")
    scalar = (h * k + root) % hs.L
    return hs.scalar_bytes(scalar), bytes([1]) + block, lambda message: hs.sign_with_scalar(scalar, message, b"demo")


def signed_avatar(pb_dir, sign):
    """The account's avatar as the service signs it for the account's identity: one picture, for the online
    state; serialised."""
    sys.path.insert(0, pb_dir)
    import myvelmora_avatar_common_pb2 as avatar_pb   # noqa: E402 (generated into the build tree)
    avatar = avatar_pb.AvatarData(timestamp=int(time.time()))
    avatar.info.map.add(state=avatar_pb.AVATAR_STATE_ONLINE, name=AVATAR_URL)
    avatar.sign = sign(avatar.info.SerializeToString() + MYVL_ID + avatar.timestamp.to_bytes(8, "big"))
    return avatar.SerializeToString()


def push_notices(pb_dir, changes_file):
    """The push service's script: each subscription gets a "sync data changed" notice whenever the account
    service stored a change (a line in `changes_file`), as the real service tells of changes, not on a clock."""
    sys.path.insert(0, pb_dir)
    import myvelmora_push_pb2 as push   # noqa: E402 (generated into the build tree)
    changed = push.SimpleNotification(type=push.SIMPLE_NOTIFICATION_SYNC_DATA_CHANGED)
    notice = push.PushNotification()
    notice.payload.Pack(changed)
    return [{"changes": {"file": changes_file, "payload": {"hex": notice.SerializeToString().hex()}}}]


def services(run_dir, pb_dir):
    ca, leaf, key = make_pki(os.path.join(run_dir, "pki"))
    signer, chain, sign = identity_signer()
    account = {"uuid": ACCOUNT_UUID, "email": EMAIL, "login_key": login_key(PASSWORD, EMAIL), "username": USERNAME,
               "key_hex": wrapped_item_key(PASSWORD, EMAIL).hex(),
               "push_token": "demo-push", "badges": SHOWN_BADGES,
               "chat": {"domain": "chat.test", "username": "c-demo", "password": "demo-chat-pass"},
               "identity": {"signer_private_hex": signer.hex(), "chain_hex": chain.hex(), "creation_time": CREATED},
               "user_avatar_hex": signed_avatar(pb_dir, sign).hex(), "user_cert_hex": chain.hex()}
    changes = os.path.join(run_dir, CHANGES_FILE)
    with open(os.path.join(run_dir, "account.json"), "w") as f:
        json.dump({"pb_dir": pb_dir, "cert": leaf, "key": key, "host": "127.0.0.1", "accounts": [account],
                   "changes_file": changes}, f)
    with open(os.path.join(run_dir, "push.json"), "w") as f:
        json.dump({"cert": leaf, "key": key, "calls": push_notices(pb_dir, changes)}, f)
    print(EMAIL)
    print(PASSWORD)


def addresses(run_dir, account_port, push_port):
    base = "https://127.0.0.1:%d/" % int(account_port)
    redirects = {"API": {"url": base, "bucket": base, "push_url": "127.0.0.1:%d" % int(push_port)},
                 "Web": {"url": base, "middlelayer_url": base + "api/"},
                 "BadgesInfo": {"url": base + "badges"}}
    with open(os.path.join(run_dir, "sync_redirect.json"), "w") as f:
        json.dump(redirects, f)


def cache(cache_dir):
    avatars = os.path.join(cache_dir, "avatar")
    os.makedirs(avatars, exist_ok=True)
    picture = os.path.join(avatars, hashlib.md5(AVATAR_URL.encode()).hexdigest())
    if not os.path.exists(picture):
        from PIL import Image, ImageDraw   # noqa: E402 (python3-pil)
        image = Image.new("RGB", (128, 128), AVATAR_COLOUR)
        ImageDraw.Draw(image).ellipse((32, 20, 96, 84), fill=(255, 255, 255))
        ImageDraw.Draw(image).pieslice((12, 88, 116, 192), 180, 360, fill=(255, 255, 255))
        image.save(picture, "PNG")
    folder = os.path.join(cache_dir, "badges", BADGE_LIST_VERSION)
    os.makedirs(folder, exist_ok=True)
    for badge_uuid, colour in BADGES.items():
        icon = ('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><circle cx="24" cy="24" r="22" '
                'fill="%s"/><circle cx="24" cy="24" r="10" fill="#ffffff" fill-opacity="0.6"/></svg>' % colour)
        for name in (badge_uuid, badge_uuid + "_details"):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                with open(path, "w") as f:
                    f.write(icon)


if __name__ == "__main__":
    commands = {"services": (services, 2), "addresses": (addresses, 3), "cache": (cache, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) != 2 + commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[sys.argv[1]]
    function(*sys.argv[2:])
