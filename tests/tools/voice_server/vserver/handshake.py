"""The server's side of the connection handshake and the client's acceptance, independent of the client's crypto
(python3-nacl for the Ed25519 group, python3-cryptography for P-256 and X25519).

After the INIT exchange the server answers clientinitiv with initivexpand2 (crypto mode 2: the client derives the
secret from the key of the chain's last block) or initivxalpha (mode 3: both sides send signed X25519 keys). It
checks the client's clientek or clientivxalpha, installs the same keys as the client, checks clientinit (with the
account identity proof when present), answers with initserver and then sends the scripted notifications. Every
command with a return_code gets an "error" answer that echoes its last return_code: "ok" unless another side, a
scripted error or the command being none of the protocol's (KNOWN_COMMANDS) says otherwise.

Random choices come from one seed, so a reply can be made again (tool.py's stateless byte checks rely on this).
"""

import hashlib
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, x25519
from cryptography.exceptions import InvalidSignature
import nacl.bindings as sodium
import nacl.signing

from . import command_text, packet, settings

L = 2 ** 252 + 27742317777372353535851937790883648493
WIRE_EPOCH = 1356998400
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

# Key-chain block types and the key type byte.
FULL_ED25519 = 0
INTERMEDIATE, WEBSITE = 0, 1


# --- Ed25519 arithmetic on scalars -------------------------------------------------------------------------------

def scalar_bytes(value):
    return (value % L).to_bytes(32, "little")


def base_point_times(scalar):
    """The encoded point scalar * B (scalar as an integer, reduced first)."""
    return sodium.crypto_scalarmult_ed25519_base_noclamp(scalar_bytes(scalar))


def clamp(raw):
    value = bytearray(raw[:32])
    value[0] &= 0xF8
    value[31] &= 0x3F
    value[31] |= 0x40
    return bytes(value)


def sign_with_scalar(scalar, message, prefix):
    """An Ed25519 signature made with a bare secret scalar (chain keys have no seed) and a nonce prefix."""
    public = base_point_times(scalar)
    r = int.from_bytes(hashlib.sha512(prefix + message).digest(), "little") % L
    big_r = base_point_times(r)
    h = int.from_bytes(hashlib.sha512(big_r + public + message).digest(), "little") % L
    return big_r + ((r + h * scalar) % L).to_bytes(32, "little")


def verify_ed25519(public, message, signature):
    try:
        nacl.signing.VerifyKey(bytes(public)).verify(bytes(message), bytes(signature))
        return True
    except Exception:  # a bad key, a bad signature: not valid either way
        return False


# --- Key chains ---------------------------------------------------------------------------------------------------

def block_bytes(key, ctype, not_before, not_after, name=None, sign_options=0):
    data = bytes([ctype]) + (not_before - WIRE_EPOCH).to_bytes(4, "big") + (not_after - WIRE_EPOCH).to_bytes(4, "big")
    if ctype == INTERMEDIATE:
        data += sign_options.to_bytes(4, "big")
    if name is not None:
        data += name.encode() + b"\0"
    return bytes([FULL_ED25519]) + key + data, data


class Key_Chain:
    """A chain of blocks under a root scalar: block 0 an intermediate that may issue websites, block 1 a website.
    `last_scalar` is the private scalar of the last block's derived key."""

    def __init__(self, root_scalar, rng_bytes, now, host="127.0.0.1"):
        derived = root_scalar
        blocks = []
        periods = [(now - 86400, now + 86400 * 365), (now - 3600, now + 86400 * 30)]
        for index, (not_before, not_after) in enumerate(periods):
            k = int.from_bytes(rng_bytes(32), "little") % L
            key = base_point_times(k)
            if index == 0:
                raw, data = block_bytes(key, INTERMEDIATE, not_before, not_after, "test servers", 1 << WEBSITE)
            else:
                raw, data = block_bytes(key, WEBSITE, not_before, not_after, host)
            h = int.from_bytes(clamp(hashlib.sha512(key + data).digest()), "little")
            derived = (h * k + derived) % L
            blocks.append(raw)
        self.data = bytes([1]) + b"".join(blocks)
        self.last_scalar = derived
        self.last_public = base_point_times(derived)


NAMED_TYPES = (0, 1, 2, 3)  # the block types that carry a name: intermediate, website, reserved, code


def chain_last_key(chain, root_public):
    """The public key of a key chain's last block as a reader derives it from the root: block by block, the
    block's key times the clamped SHA-512 of key and block data, plus the key before. None for bytes that are no
    chain (the blocks' periods and issuers are not checked)."""
    chain = bytes(chain or b"")
    if len(chain) < 2 or chain[0] != 1:
        return None
    pos, derived = 1, root_public
    while pos < len(chain):
        start = pos + 33
        if chain[pos] != FULL_ED25519 or len(chain) < start + 9:
            return None
        key, ctype = chain[pos + 1:start], chain[start]
        end = start + 9 + (4 if ctype == INTERMEDIATE else 0)
        if ctype in NAMED_TYPES:
            nul = chain.find(b"\0", end)
            if nul < 0:
                return None
            end = nul + 1
        if end > len(chain):
            return None
        h = clamp(hashlib.sha512(key + chain[start:end]).digest())
        try:
            derived = sodium.crypto_core_ed25519_add(sodium.crypto_scalarmult_ed25519_noclamp(h, key), derived)
        except Exception:  # a key that is no point
            return None
        pos = end
    return derived


def identity_message(user_public_key, creation_time_text, account_id):
    """What the account service signed for an identity: the user's public key, the creation time as 8 bytes most
    significant first, the account id. None for a creation time that is no unsigned 64-bit decimal."""
    text = creation_time_text or ""
    if not text.isdigit() or int(text) >= 1 << 64:
        return None
    return bytes(user_public_key) + int(text).to_bytes(8, "big") + bytes(account_id)


# --- P-256 identity keys in the client's export form --------------------------------------------------------------

def _der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def _der_integer(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return b"\x02" + _der_length(len(body)) + body


def export_public(public_key):
    """The key record of a P-256 public key: SEQUENCE { BIT STRING flag 0, INTEGER 32, INTEGER x, INTEGER y }."""
    numbers = public_key.public_numbers()
    body = b"\x03\x02\x07\x00" + _der_integer(32) + _der_integer(numbers.x) + _der_integer(numbers.y)
    return b"\x30" + _der_length(len(body)) + body


def _der_items(data):
    items, pos = [], 0
    while pos < len(data):
        tag = data[pos]
        length = data[pos + 1]
        pos += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[pos:pos + count], "big")
            pos += count
        items.append((tag, data[pos:pos + length]))
        pos += length
    return items


def import_public(record):
    """The P-256 public key of a key record (public or private form); raises ValueError for anything else."""
    outer = _der_items(record)
    if len(outer) != 1 or outer[0][0] != 0x30:
        raise ValueError("not a key record")
    items = _der_items(outer[0][1])
    if len(items) < 4 or items[0][0] != 0x03 or items[1][0] != 0x02:
        raise ValueError("not a key record")
    x = int.from_bytes(items[2][1], "big")
    y = int.from_bytes(items[3][1], "big")
    return ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()


def ecdsa_verify(public_key, signature, data):
    try:
        public_key.verify(bytes(signature), bytes(data), ec.ECDSA(hashes.SHA256()))
        return True
    except (InvalidSignature, ValueError):
        return False


# --- The exchange -------------------------------------------------------------------------------------------------

class Handshake_Settings:
    """mode: 2 (initivexpand2) or 3 (initivxalpha). root_private_hex: the scalar of the root the client trusts.
    seed: every random choice. time_offset: seconds added to the server's clock in the reply. beta_length: the
    length of beta sent. breaks: faults in the reply: "proof" (signature of other data), "epsilon" (not 32 bytes),
    "omega" (no key record), "ot" (key type 2), "time" (not a number), "chain" (a chain the root does not give).
    word: the reply's command word. initserver: parameters of initserver over the defaults, or false to send none.
    version_signing_seed_hex: signs platform and version in initserver. after_initserver: command texts sent after
    initserver, "{client_nickname}" in them replaced by the client's nickname (escaped) and "{client_id}" by its
    client id. errors: {command word: {"id", "msg"}} for the "error" answers (default id 0, msg "ok").
    replies: {command word: [command texts]} sent back, in order, before the "error" answer whenever the client
    sends that word; "{return_code}" in a text becomes the command's last return_code, escaped (empty without one).
    hold: command words whose "error" answer is never sent (a server that keeps a request waiting)."""

    KNOWN = ("mode", "root_private_hex", "seed", "time_offset", "beta_length", "breaks", "word", "initserver",
             "version_signing_seed_hex", "after_initserver", "errors", "replies", "host", "hold")

    def __init__(self, mode=3, root_private_hex=None, seed=0, time_offset=0, beta_length=None, breaks=(), word=None,
                 initserver=None, version_signing_seed_hex=None, after_initserver=(), errors=None, replies=None,
                 host="127.0.0.1", hold=()):
        self.mode = int(mode)
        self.root_scalar = int.from_bytes(bytes.fromhex(root_private_hex), "little") if root_private_hex else 1
        self.seed = int(seed)
        self.time_offset = int(time_offset)
        self.beta_length = beta_length
        self.breaks = set(breaks)
        self.word = word
        self.initserver = initserver if initserver is not None else {}
        self.version_signing_seed = bytes.fromhex(version_signing_seed_hex) if version_signing_seed_hex else None
        self.after_initserver = list(after_initserver)
        self.errors = dict(errors or {})
        self.replies = {word: list(texts) for word, texts in dict(replies or {}).items()}
        self.host = host
        self.hold = set(hold)

    @classmethod
    def from_json(cls, value):
        value = dict(value or {})
        unknown = set(value) - set(cls.KNOWN)
        if unknown:
            raise ValueError("unknown handshake settings: %s" % ", ".join(sorted(unknown)))
        return cls(**value)


def root_public_hex(root_private_hex):
    return base_point_times(int.from_bytes(bytes.fromhex(root_private_hex), "little")).hex()


DEFAULT_INITSERVER = [
    ("virtualserver_name", "Velmora test server"), ("virtualserver_welcomemessage", "welcome"),
    ("virtualserver_platform", "Linux"), ("virtualserver_version", "3.13.7 [Build: 1700000000]"),
    ("virtualserver_maxclients", "32"), ("virtualserver_created", "1600000000"),
    ("virtualserver_codec_encryption_mode", "0"), ("virtualserver_hostmessage", ""),
    ("virtualserver_hostmessage_mode", "0"), ("virtualserver_default_server_group", "8"),
    ("virtualserver_default_channel_group", "8"), ("virtualserver_hostbanner_url", ""),
    ("virtualserver_hostbanner_gfx_url", ""), ("virtualserver_hostbanner_gfx_interval", "0"),
    ("virtualserver_priority_speaker_dimm_modificator", "-18.0000"), ("virtualserver_id", "1"),
    ("virtualserver_hostbutton_tooltip", ""), ("virtualserver_hostbutton_url", ""),
    ("virtualserver_hostbutton_gfx_url", ""), ("virtualserver_name_phonetic", ""),
    ("virtualserver_icon_id", "0"), ("virtualserver_ip", "127.0.0.1"), ("virtualserver_ask_for_privilegekey", "0"),
    ("virtualserver_hostbanner_mode", "0"), ("virtualserver_channel_temp_delete_delay_default", "0"),
    ("acn", None), ("aclid", "2"), ("pv", "8"), ("client_talk_power", "75"), ("client_needed_serverquery_view_power", "75"),
]


# The commands of the protocol a client may send: a command the server has no answer of its own for (another
# side's, a scripted reply or error) is answered "ok" when it is one of these, and with the protocol's own
# "command not found" (id 256) otherwise, as a server answers a word it does not know.
KNOWN_COMMANDS = frozenset("""
    clientinitiv clientek clientivxalpha clientinit clientdisconnect clientupdate clientedit clientgetvariables
    clientmove clientpoke clientkick clientmute clientunmute clientgetids clientgetdbidfromuid
    clientgetnamefromuid clientgetnamefromdbid clientgetuidfromclid clientdbedit clientdblist clientdbdelete
    clientaddperm clientdelperm clientpermlist clientchatclosed clientchatcomposing
    channelcreate channeledit channeldelete channelmove channellist channelgetdescription channelsubscribe
    channelunsubscribe channelsubscribeall channelunsubscribeall channeladdperm channeldelperm channelpermlist
    channelclientaddperm channelclientdelperm channelclientpermlist
    sendtextmessage deletetextmessage requestchat setwhisperlist servergetvariables serveredit
    servergrouplist servergroupadd servergroupdel servergroupaddclient servergroupdelclient servergroupsbyclientid
    servergroupaddperm servergroupdelperm servergrouppermlist servergroupclientlist
    servergroupcopy servergrouprename servertemppasswordadd servertemppassworddel servertemppasswordlist clientdbfind
    channelgrouplist channelgroupadd channelgroupdel channelgroupcopy channelgroupaddperm channelgroupdelperm
    channelgrouppermlist setclientchannelgroup channelgroupclientlist permoverview permeffective
    tokenuse tokenadd tokendelete tokenlist authenticationtoken chatlogintoken
    homebaseset homebasedel homebaseisset homebaselist
    messageadd messagedel messageget messagelist messageupdateflag
    banadd banclient banlist bandel bandelall complainadd complaindel complaindelall complainlist
    ftinitupload ftinitdownload ftgetfilelist ftgetfileinfo ftlist ftstop ftdeletefile ftcreatedir ftrenamefile
    getconnectioninfo setconnectioninfo plugincmd updatemyvlid updatemyvldata newintegrationrequestdata
    setupstream updatestream requeststreaminfo joinstreamrequest respondjoinstreamrequest removeclientfromstream
    streamsignaling
""".split())
COMMAND_NOT_FOUND = {"id": 256, "msg": "command not found"}


# The own client's state that clientinit carries and the client enters the server with.
OWN_STATE = ("client_input_muted", "client_output_muted", "client_away", "client_away_message")


def own_entry_as_it_came(text, own, params):
    """A scripted text; the own client's entry (client id `own`) also with the state its clientinit (`params`) set,
    a mute or away, as a server shows the client that came with it, where the script does not say it."""
    word, groups = command_text.parse(text)
    if word != "notifycliententerview" or not groups or groups[0].get("clid") != own:
        return text
    extra = [(k, params[k]) for k in OWN_STATE if params.get(k) not in (None, "", "0") and k not in groups[0]]
    if not extra:
        return text
    return text + " " + " ".join("%s=%s" % (k, command_text.escape(v)) for k, v in extra)


class Handshake_Server:
    """One client's handshake as the server runs it. reply() gives the answer to clientinitiv; on_command() takes
    each later command and answers a list of actions: ("send", text), ("install", (shared_iv, signature)) and
    ("event", dict)."""

    def __init__(self, hs_settings, clientinitiv, cipher=packet.AES_128, now=None, command_hook=None,
                 client_hook=None, place_hook=None):
        self.settings = hs_settings
        # The administration side's view of the scripted texts: (clientinit's parameters, texts, the client id the
        # client hook gave or None) -> the texts to send, the own client in the default channel it asked for.
        self.place_hook = place_hook
        # Another service that places the client among others: nickname -> (its client id or None, the nickname
        # it goes by, texts sent after the scripted notifications).
        self.client_hook = client_hook
        # Other services of the server (the file commands): text -> (texts, error answer or None), or None.
        self.command_hook = command_hook
        self.cipher = cipher
        self.now = int(time.time()) if now is None else int(now)
        word, groups = command_text.parse(clientinitiv)
        if word != "clientinitiv":
            raise ValueError("not a clientinitiv text: %r" % word)
        params = groups[0]
        self.alpha = self._b64(params["alpha"])
        self.client_omega = params["omega"]
        self.client_ip = params.get("ip")
        self._random = hashlib.sha512(b"handshake seed" + str(self.settings.seed).encode()).digest()
        self._counter = 0
        self.chain = Key_Chain(self.settings.root_scalar, self._rng, self.now, self.settings.host)
        self.identity = ec.derive_private_key(int.from_bytes(self._rng(32), "big") % (P256_ORDER - 1) + 1,
                                              ec.SECP256R1())
        self.omega = self._b64e(export_public(self.identity.public_key()))
        beta_length = self.settings.beta_length or (54 if self.settings.mode == 2 else 32)
        self.beta = self._rng(64)[:beta_length]
        self.x25519_private = x25519.X25519PrivateKey.from_private_bytes(self._rng(32))
        self.shared_iv = None
        self.dummy_signature = None
        self.done = False
        # While `hold` is set, clientinit is taken and its parameters kept in `held` until release().
        self.hold = False
        self.held = None

    @staticmethod
    def _b64(text):
        import base64
        return base64.b64decode(text or "", validate=True)

    @staticmethod
    def _b64e(data):
        import base64
        return base64.b64encode(bytes(data)).decode()

    def _rng(self, n):
        out = b""
        while len(out) < n:
            self._counter += 1
            out += hashlib.sha512(self._random + self._counter.to_bytes(8, "big")).digest()
        return out[:n]

    # --- the reply to clientinitiv ---

    def reply(self):
        s = self.settings
        server_time = self.now + s.time_offset
        chain = self.chain.data
        if "chain" in s.breaks:
            chain = Key_Chain(self.settings.root_scalar + 1, self._rng, self.now).data
        omega = "AAAA" if "omega" in s.breaks else self.omega
        params = [("ot", "2" if "ot" in s.breaks else "1"), ("l", self._b64e(chain)), ("beta", self._b64e(self.beta)),
                  ("omega", omega)]
        if s.mode == 2:
            signed = chain + (b"x" if "proof" in s.breaks else b"")
            proof = self.identity.sign(signed, ec.ECDSA(hashes.SHA256()))
            params.append(("proof", self._b64e(proof)))
        else:
            epsilon = self.x25519_private.public_key().public_bytes(serialization.Encoding.Raw,
                                                                    serialization.PublicFormat.Raw)
            signed = epsilon + server_time.to_bytes(8, "big") + (b"x" if "proof" in s.breaks else b"")
            proof = sign_with_scalar(self.chain.last_scalar, signed, self._rng(32))
            sent_epsilon = epsilon[:31] if "epsilon" in s.breaks else epsilon
            params += [("proof", self._b64e(proof)), ("epsilon", self._b64e(sent_epsilon))]
        params.append(("time", "abc" if "time" in s.breaks else str(server_time)))
        word = s.word or ("initivexpand2" if s.mode == 2 else "initivxalpha")
        return command_text.build(word, params)

    # --- the client's answers ---

    def on_command(self, text):
        word, groups = command_text.parse(text)
        params = groups[0] if groups else {}
        actions = []
        if word == "clientek" and self.settings.mode == 2 and self.shared_iv is None:
            actions += self._clientek(params)
        elif word == "clientivxalpha" and self.settings.mode == 3 and self.shared_iv is None:
            actions += self._clientivxalpha(params)
        elif word == "clientinit":
            actions += self._clientinit(params)
        elif word == "updatemyvlid":
            event = {"event": "updatemyvlid", "delete": params.get("authSign") is None}
            event.update(self._account_proof(params))
            actions.append(("event", event))
        return_code = command_text.last_value(text, "return_code")
        hooked = self.command_hook(text) if self.command_hook and self.done else None
        if hooked is not None:
            actions += [("send", reply) for reply in hooked[0]]
        for reply in self.settings.replies.get(word, ()):
            actions.append(("send", reply.replace("{return_code}", command_text.escape(return_code or ""))))
        # A service may keep the answer back ({"hold": true} in place of its error answer).
        held = hooked is not None and bool((hooked[1] or {}).get("hold"))
        if return_code is not None and word not in self.settings.hold and not held:
            answer = (hooked[1] if hooked is not None else None) or self.settings.errors.get(word)
            if answer is None and hooked is None and word not in KNOWN_COMMANDS and word not in self.settings.replies:
                answer = COMMAND_NOT_FOUND
            answer = answer or {}
            actions.append(("send", command_text.build("error", [
                ("id", str(answer.get("id", 0))), ("msg", answer.get("msg", "ok")),
                ("return_code", return_code)])))
        return actions

    def _client_key(self):
        return import_public(self._b64(self.client_omega))

    def _clientek(self, params):
        ek = self._b64(params.get("ek"))
        proof_ok = ecdsa_verify(self._client_key(), self._b64(params.get("proof")), ek + self.beta)
        point = sodium.crypto_scalarmult_ed25519_noclamp(scalar_bytes(self.chain.last_scalar), ek)
        secret = hashlib.sha512(point).digest()
        iv = bytes(a ^ b for a, b in zip(self.alpha + self.beta, secret))
        self.shared_iv, self.dummy_signature = iv, hashlib.sha1(iv).digest()[:8]
        return [("event", {"event": "handshake", "step": "clientek", "proof_ok": proof_ok}),
                ("install", (self.shared_iv, self.dummy_signature))]

    def _clientivxalpha(self, params):
        epsilon = self._b64(params.get("epsilon"))
        client_time = int(params.get("time") or 0)
        proof_ok = ecdsa_verify(self._client_key(), self._b64(params.get("proof")),
                                epsilon + client_time.to_bytes(8, "big"))
        secret = hashlib.sha256(self.x25519_private.exchange(x25519.X25519PublicKey.from_public_bytes(epsilon))).digest()
        h = hashlib.sha512(secret).digest()
        alpha_hash = hashlib.sha256(self.alpha).digest()
        self.shared_iv = hashlib.sha512(h[:32] + alpha_hash + self.beta).digest()
        self.dummy_signature = hashlib.sha256(h[32:] + alpha_hash + self.beta).digest()[:8]
        return [("event", {"event": "handshake", "step": "clientivxalpha", "proof_ok": proof_ok,
                           "time": client_time}),
                ("install", (self.shared_iv, self.dummy_signature))]

    def proof_message(self):
        """What the account identity proof signs: the server-to-client key and nonce of INIT1 id 0 generation 0 and
        the label."""
        key, nonce = packet.derived_pair(packet.SERVER_TO_CLIENT, packet.INIT1, 0, 0, self.shared_iv, self.cipher)
        return key + nonce + settings.IDENTITY_PROOF_LABEL

    def _account_proof(self, params):
        """What the account identity parameters of a command prove: {} without authSign, else auth_sign_ok (the
        proof signs this connection's proof message with the user key), identity_ok (pubSign is the signature of
        user key, acTime and account id by the last key of pubSignCert, a chain from the server's own root, which
        the tests' account service signs identities under too), ac_time and account_id."""
        if params.get("authSign") is None:
            return {}
        user_key, account_id = self._b64(params.get("userPubKey")), self._b64(params.get("myVelmoraId"))
        signer = chain_last_key(self._b64(params.get("pubSignCert")), base_point_times(self.settings.root_scalar))
        message = identity_message(user_key, params.get("acTime"), account_id)
        return {"auth_sign_ok": self.shared_iv is not None and verify_ed25519(
                    user_key, self.proof_message(), self._b64(params["authSign"])),
                "identity_ok": signer is not None and message is not None and verify_ed25519(
                    signer, message, self._b64(params.get("pubSign"))),
                "ac_time": params.get("acTime"),
                "account_id": account_id.decode("utf-8", "replace")}

    def _clientinit(self, params):
        event = {"event": "clientinit", "nickname": params.get("client_nickname"), "hwid": params.get("hwid"),
                 "keys": self.shared_iv is not None, "integrations": params.get("client_integrations")}
        event.update(self._account_proof(params))
        actions = [("event", event)]
        if self.settings.initserver is False or self.done or self.held is not None:
            return actions
        if self.hold:
            # A server that keeps the connection coming up: clientinit taken, initserver not yet sent.
            self.held = params
            return actions + [("event", {"event": "initserver_held", "nickname": params.get("client_nickname")})]
        return actions + self._initserver(params)

    def release(self):
        """Sends what a held clientinit waits for (initserver and the notifications after it); later clientinits
        are answered at once."""
        self.hold = False
        params, self.held = self.held, None
        return [] if params is None else self._initserver(params)

    def _initserver(self, params):
        self.done = True
        actions = []
        nickname = params.get("client_nickname") or ""
        client_id, placed = None, []
        if self.client_hook:
            client_id, nickname, placed = self.client_hook(nickname)
        actions.append(("send", self.initserver_text(nickname, client_id)))
        nickname = command_text.escape(nickname)
        own = str(client_id) if client_id is not None else str(self._initserver_values("").get("aclid"))
        texts = [own_entry_as_it_came(text.replace("{client_nickname}", nickname).replace("{client_id}", own), own, params)
                 for text in self.settings.after_initserver]
        if self.place_hook:
            texts = self.place_hook(params, texts, client_id)
        actions += [("send", text) for text in texts]
        actions += [("send", text) for text in placed]
        return actions

    def _initserver_values(self, nickname):
        values = dict(DEFAULT_INITSERVER)
        values["acn"] = nickname
        values.update({k: (None if v is None else str(v)) for k, v in dict(self.settings.initserver).items()})
        return values

    def initserver_text(self, nickname, client_id=None):
        values = self._initserver_values(nickname)
        if client_id is not None:
            values["aclid"] = str(client_id)
        if self.settings.version_signing_seed and "virtualserver_version_sign" not in self.settings.initserver:
            key = nacl.signing.SigningKey(self.settings.version_signing_seed)
            message = (values.get("virtualserver_platform") or "") + (values.get("virtualserver_version") or "")
            values["virtualserver_version_sign"] = self._b64e(key.sign(message.encode()).signature)
        return command_text.build("initserver", [(k, v) for k, v in values.items()])
