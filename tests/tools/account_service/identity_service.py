"""The account identity side of the fake user service: setNewUserPublicKey. The test hands each account a
signing key in its seed ("identity": {"signer_private_hex": the 32-byte scalar of the last block of the key
chain, "chain_hex": that chain, "creation_time" (by default the moment the service took the account in),
"myvl_id_hex", "still_valid"}); the service checks the client's
proof with python3-nacl and signs public key, creation time (8 bytes, most significant first) and identity with
the scalar, as Ed25519 does."""

import hashlib

import nacl.bindings as sodium
import nacl.exceptions
import nacl.signing

from json_tool import emit

import myvelmora_common_pb2 as common_pb
import myvelmora_user_pb2 as user_pb


def sign_with_scalar(message, scalar):
    """An Ed25519 signature by a raw 32-byte scalar (not a seed): r = SHA-512(scalar || message)."""
    public = sodium.crypto_scalarmult_ed25519_base_noclamp(scalar)
    r = sodium.crypto_core_ed25519_scalar_reduce(hashlib.sha512(scalar + message).digest())
    big_r = sodium.crypto_scalarmult_ed25519_base_noclamp(r)
    h = sodium.crypto_core_ed25519_scalar_reduce(hashlib.sha512(big_r + public + message).digest())
    return big_r + sodium.crypto_core_ed25519_scalar_add(sodium.crypto_core_ed25519_scalar_mul(h, scalar), r)


def proof_holds(public_key, proof):
    try:
        nacl.signing.VerifyKey(public_key).verify(public_key, proof)
        return True
    except (nacl.exceptions.BadSignatureError, ValueError, TypeError):
        return False


def fill_login_identity(session, account):
    """The account's current identity record (natural creation time) in a login reply, when it has one: the
    last one setNewUserPublicKey signed, or the one the test set ("identity_record_hex")."""
    record = getattr(account, "identity_record", b"")
    if record:
        session.myvl_id_data.ParseFromString(record)


def fill_login_avatar(session, account):
    """The account's avatar and user certificate in a login reply, as the test set them ("user_avatar_hex": a
    serialised AvatarData, "user_cert_hex": the certificate chain it is signed under)."""
    avatar = account.seed.get("user_avatar_hex", "")
    if avatar:
        session.user_avatar.ParseFromString(bytes.fromhex(avatar))
    certificate = account.seed.get("user_cert_hex", "")
    if certificate:
        session.myvlid_user_cert.cert = bytes.fromhex(certificate)


class Identity_Service:
    """Mixed into the user service. Also the contacts' avatars: requestContactsAvatar answers, per requested id
    (an Any holding an AvatarRequestID.MYVLKey), the AvatarData the requesting account's seed names for it
    ("contact_avatars": hex of the key's id -> hex of the serialised AvatarData, or "" for an entry without
    data); ids it does not name are left out."""

    def rpc_requestContactsAvatar(self, request_bytes):
        request = user_pb.RequestContactsAvatarInfoRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.RequestContactsAvatarInfoResponse()
        account = self.owner.account_by_session(request.session)
        known = account.seed.get("contact_avatars", {}) if account else {}
        for wanted in request.id:
            key = user_pb.AvatarRequestID.MYVLKey()
            if not wanted.key.Unpack(key) or key.id.hex() not in known:
                continue
            entry = reply.data.add()
            entry.id.CopyFrom(wanted)
            if known[key.id.hex()]:
                entry.info.ParseFromString(bytes.fromhex(known[key.id.hex()]))
        emit("avatars", method="requestContactsAvatar", account=account.uuid if account else "",
             ids=len(request.id), entries=len(reply.data))
        return reply.SerializeToString()

    def rpc_setNewUserPublicKey(self, request_bytes):
        request = user_pb.NewUserPublicKeyData()
        request.ParseFromString(request_bytes)
        reply = user_pb.NewUserPublicKeyDataResponse()
        account = self.owner.account_by_session(request.session.session)
        seed = account.seed.get("identity", {}) if account else {}
        proof_valid = proof_holds(request.user_public_key, request.proof)
        if account is None:
            reply.error = user_pb.ERROR_LOGIN_FAILED
        elif seed.get("still_valid"):
            reply.error = user_pb.ERROR_NOT_ALLOWED
        else:
            reply.error = sign_new_identity(account, request, reply)
        emit("identity", method="setNewUserPublicKey", account=account.uuid if account else "",
             proof_valid=proof_valid, error=int(reply.error),
             user_public_key=request.user_public_key.hex(),
             encrypted_user_private_key=request.encrypted_user_private_key.hex())
        return reply.SerializeToString()


def sign_new_identity(account, request, reply=None):
    """Signs the new public key of a NewUserPublicKeyData (into `reply`, a NewUserPublicKeyDataResponse, when
    given) and keeps the identity record; 0, or ERROR_MISSING_REQUIRED_FIELD for a proof that does not hold, no
    sealed private key or no signer."""
    if reply is None:
        reply = user_pb.NewUserPublicKeyDataResponse()
    seed = account.seed.get("identity", {})
    if (not proof_holds(request.user_public_key, request.proof) or not request.encrypted_user_private_key
            or "signer_private_hex" not in seed):
        return user_pb.ERROR_MISSING_REQUIRED_FIELD
    creation_time = int(seed.get("creation_time", account.created))
    myvl_id = bytes.fromhex(seed.get("myvl_id_hex", "01" + "00" * 32))
    message = request.user_public_key + creation_time.to_bytes(8, "big") + myvl_id
    signature = sign_with_scalar(message, bytes.fromhex(seed["signer_private_hex"]))
    reply.account_creation_time = creation_time
    reply.myvl_id = myvl_id
    reply.public_signature = signature + bytes.fromhex(seed.get("chain_hex", ""))
    record = common_pb.MyVelmoraIdData()
    record.user_public_key = request.user_public_key
    record.user_private_key.encrypted_user_private_key = request.encrypted_user_private_key
    record.account_creation_time = creation_time
    record.my_velmora_id = myvl_id
    record.public_signature = reply.public_signature
    account.identity_record = record.SerializeToString()
    return 0
