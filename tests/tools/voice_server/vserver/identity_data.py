"""The account data a client publishes with "updatemyvldata", read as a server reads it: the values are bytes
(the signed badge list is a serialised protobuf message, not text), so the command is split and unescaped at
the byte level, and "myvl_signed_badge" is parsed with the account service's own schema.

The schema is compiled from the project's .proto files by protoc into a descriptor set once per process and
loaded with python3-protobuf's descriptor pool, so no generated module is kept anywhere."""

import os
import shutil
import subprocess

PROTO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "gen", "pb",
                         "velmcloud_common", "proto")
SIGNED_LIST = "com.velmora.myvelmora.proto.user.UserBadgesSignedList"
AVATAR_DATA = "com.velmora.myvelmora.proto.AvatarData"

_UNESCAPE = {ord("\\"): b"\\", ord("/"): b"/", ord("s"): b" ", ord("p"): b"|", ord("a"): b"\a", ord("b"): b"\b",
             ord("f"): b"\f", ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("v"): b"\v"}

_message_classes = {}


def unescape_bytes(value):
    out, i = bytearray(), 0
    while i < len(value):
        if value[i] == ord("\\") and i + 1 < len(value) and value[i + 1] in _UNESCAPE:
            out += _UNESCAPE[value[i + 1]]
            i += 2
        else:
            out.append(value[i])
            i += 1
    return bytes(out)


def first_group(raw):
    """(word, {key: bytes or None}) of the first group of a raw command text; the first of duplicate keys."""
    chunk = raw.strip(b" ").split(b"|", 1)[0]
    tokens = [t for t in chunk.split(b" ") if t]
    word = tokens[0].decode("ascii", "replace") if tokens else ""
    params = {}
    for token in tokens[1:]:
        key, sep, value = token.partition(b"=")
        params.setdefault(key.decode("ascii", "replace"), unescape_bytes(value) if sep else None)
    return word, params


def message_class(proto_file, name):
    """The message class `name` of the project's `proto_file`; raises RuntimeError when the schema cannot be
    compiled."""
    if name not in _message_classes:
        from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
        protoc = shutil.which("protoc")
        if protoc is None:
            raise RuntimeError("protoc is not installed")
        try:
            run = subprocess.run([protoc, "-I", PROTO_DIR, "-I", "/usr/include", "--include_imports",
                                  "--descriptor_set_out=/dev/stdout", proto_file],
                                 capture_output=True, timeout=30, check=False)
        except (OSError, subprocess.SubprocessError) as error:
            raise RuntimeError("protoc did not run: %s" % error) from error
        if run.returncode != 0:
            raise RuntimeError("protoc failed: " + run.stderr.decode("utf-8", "replace").strip())
        files = descriptor_pb2.FileDescriptorSet.FromString(run.stdout)
        pool = descriptor_pool.DescriptorPool()
        for proto in files.file:
            pool.Add(proto)
        _message_classes[name] = message_factory.MessageFactory(pool).GetPrototype(pool.FindMessageTypeByName(name))
    return _message_classes[name]


def signed_list_class():
    """The message class of the signed badge list; raises RuntimeError when the schema cannot be compiled."""
    return message_class("myvelmora_user.proto", SIGNED_LIST)


def parse_signed_badges(data):
    """[{uuid, received, name, sign_hex, sign_timestamp}, ...] in the order sent; raises ValueError when the
    bytes are not a signed badge list."""
    from google.protobuf.message import DecodeError
    message = signed_list_class()()
    try:
        message.ParseFromString(data)
    except DecodeError as error:
        raise ValueError(str(error)) from error
    return [{"uuid": b.badge.uuid, "received": b.badge.received, "name": b.badge.name, "sign_hex": b.sign.hex(),
             "sign_timestamp": b.sign_timestamp} for b in message.badges]


def parse_avatar(data):
    """[[state, image name], ...] of a serialised avatar record, in its order; raises ValueError when the bytes
    are not one."""
    from google.protobuf.message import DecodeError
    message = message_class("myvelmora_avatar_common.proto", AVATAR_DATA)()
    try:
        message.ParseFromString(data)
    except DecodeError as error:
        raise ValueError(str(error)) from error
    return [[int(entry.state), entry.name] for entry in message.info.map]


def event(raw):
    """The "updatemyvldata" event of a raw command: `certificate`, `avatar_hex` (null when absent, "" when
    bare) and `avatar` (null when absent, else the record's [state, image name] entries, [] when bare) or
    `avatar_error`, and `signed_badges` (null when absent, else the parsed list) or `signed_badges_error`."""
    _, params = first_group(raw)

    def value(key):
        if key not in params:
            return None
        return params[key] or b""

    out = {"event": "updatemyvldata", "signed_badges": None, "avatar": None}
    certificate, avatar, badges = value("myvl_certificate"), value("myvl_avatar"), value("myvl_signed_badge")
    out["certificate"] = None if certificate is None else certificate.decode("utf-8", "replace")
    out["avatar_hex"] = None if avatar is None else avatar.hex()
    if avatar is not None:
        try:
            out["avatar"] = parse_avatar(avatar) if avatar else []
        except (ValueError, RuntimeError) as error:
            out["avatar_error"] = str(error)
    if badges is not None:
        try:
            out["signed_badges"] = parse_signed_badges(badges)
        except (ValueError, RuntimeError) as error:
            out["signed_badges_error"] = str(error)
    return out
