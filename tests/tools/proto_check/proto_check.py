#!/usr/bin/python3
"""An independent protobuf decoder and encoder for tests: protobuf's pure-Python runtime over the Python modules
that protoc generates from the project's schemas.

Test tooling, not part of the client. It reads one JSON command a line on standard input and answers each with one
JSON line on standard output, in order (see README.md). It prints hex and field names, never message text: the
schemas carry login keys, tokens and passwords.
"""

import argparse
import glob
import json
import os
import random
import sys

# Debian's python3-protobuf otherwise runs the same C++ library as the client does; only the pure-Python runtime
# is a second, independent implementation. This must be set before google.protobuf is first imported.
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"

from google.protobuf import descriptor as descriptor_mod  # noqa: E402
from google.protobuf import json_format, symbol_database, text_format  # noqa: E402
from google.protobuf.internal import api_implementation, encoder, wire_format  # noqa: E402

FD = descriptor_mod.FieldDescriptor


def load_modules(folder):
    """Imports every <name>_pb2.py of `folder`; answers the message full names they define, in file order."""
    sys.path.insert(0, folder)
    names = []
    for path in sorted(glob.glob(os.path.join(folder, "*_pb2.py"))):
        module = __import__(os.path.basename(path)[:-3])
        file_descriptor = module.DESCRIPTOR

        def walk(descriptor):
            if descriptor.GetOptions().map_entry:
                return
            names.append(descriptor.full_name)
            for nested in descriptor.nested_types:
                walk(nested)

        for message in file_descriptor.message_types_by_name.values():
            walk(message)
    return names


def message_class(full_name):
    return symbol_database.Default().GetSymbol(full_name)


# ---- the field dump both runtimes produce the same way ----------------------------------------------------------

def dump_value(field, value):
    if field.cpp_type == FD.CPPTYPE_MESSAGE:
        return dump(value)
    if field.type == FD.TYPE_STRING:
        return value.encode("utf-8").hex()
    if field.type == FD.TYPE_BYTES:
        return value.hex()
    if field.cpp_type == FD.CPPTYPE_BOOL:
        return bool(value)
    return int(value)


def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value & 0xFFFFFFFFFFFFFFFF, pos


def read_records(data, pos=0, end_group=None):
    """The [number, wire type, value] records of raw wire bytes, groups nested, up to `end_group`'s end tag."""
    out = []
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire_type = key >> 3, key & 7
        if wire_type == wire_format.WIRETYPE_END_GROUP:
            return out, pos
        if wire_type == wire_format.WIRETYPE_VARINT:
            value, pos = read_varint(data, pos)
        elif wire_type == wire_format.WIRETYPE_FIXED64:
            value, pos = int.from_bytes(data[pos:pos + 8], "little"), pos + 8
        elif wire_type == wire_format.WIRETYPE_FIXED32:
            value, pos = int.from_bytes(data[pos:pos + 4], "little"), pos + 4
        elif wire_type == wire_format.WIRETYPE_LENGTH_DELIMITED:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length].hex(), pos + length
        else:
            value, pos = read_records(data, pos, number)
        out.append([number, wire_type, value])
    return out, pos


def dump_unknown(message):
    # The records the message writes back, as kept. The public UnknownFields() view of this runtime loses a closed
    # enum's unlisted number when another unknown field follows it in the same message, so it is not used.
    raw = b"".join(tag_bytes + value for tag_bytes, value in (message._unknown_fields or []))
    return read_records(raw)[0]


def is_map(field):
    return field.message_type is not None and field.message_type.GetOptions().map_entry


def dump(message):
    """{"f": [[number, name, value], ...] in number order, "u": [[number, wire type, value], ...] in wire order}.
    Strings and bytes as hex, maps as [key, value] pairs sorted by the key's bytes."""
    fields = []
    for field, value in message.ListFields():
        if is_map(field):
            key_field = field.message_type.fields_by_name["key"]
            value_field = field.message_type.fields_by_name["value"]
            pairs = [[dump_value(key_field, k), dump_value(value_field, value[k])] for k in value]
            pairs.sort(key=lambda p: bytes.fromhex(p[0]) if isinstance(p[0], str) else p[0])
            fields.append([field.number, field.name, pairs])
        elif field.label == FD.LABEL_REPEATED:
            fields.append([field.number, field.name, [dump_value(field, v) for v in value]])
        else:
            fields.append([field.number, field.name, dump_value(field, value)])
    return {"f": fields, "u": dump_unknown(message)}


def serialize(message):
    return message.SerializeToString(deterministic=True)


def parse(full_name, data):
    message = message_class(full_name)()
    message.ParseFromString(data)
    return message


# ---- random messages --------------------------------------------------------------------------------------------

INTS = {
    FD.TYPE_INT32: [0, 1, -1, 127, 128, 300, 2**31 - 1, -2**31],
    FD.TYPE_INT64: [0, 1, -1, 2**32, 2**63 - 1, -2**63],
    FD.TYPE_UINT32: [0, 1, 127, 128, 2**32 - 1],
    FD.TYPE_UINT64: [0, 1, 2**63, 2**64 - 1],
}
RANGES = {FD.TYPE_INT32: (-2**31, 2**31 - 1), FD.TYPE_INT64: (-2**63, 2**63 - 1),
          FD.TYPE_UINT32: (0, 2**32 - 1), FD.TYPE_UINT64: (0, 2**64 - 1)}
TEXTS = ["", "a", "\u00e9", "\u20acuro", "\U0001f600", "two\nlines", "tab\tand \"quote\""]


def enum_closed(field):
    return field.containing_type.syntax == "proto2"


def random_scalar(rng, field):
    t = field.type
    if t in INTS:
        if rng.random() < 0.7:
            return rng.choice(INTS[t])
        return rng.randint(*RANGES[t])
    if t == FD.TYPE_BOOL:
        return rng.random() < 0.5
    if t == FD.TYPE_STRING:
        if rng.random() < 0.7:
            return rng.choice(TEXTS)
        return "".join(chr(rng.choice([rng.randint(0x20, 0x7e), rng.randint(0xa0, 0x2fff)])) for _ in range(rng.randint(1, 6)))
    if t == FD.TYPE_BYTES:
        return bytes(rng.randint(0, 255) for _ in range(rng.randint(0, 8)))
    if t == FD.TYPE_ENUM:
        numbers = [v.number for v in field.enum_type.values]
        if not enum_closed(field) and rng.random() < 0.25:
            return rng.choice([max(numbers) + 1, 1000, -1])  # open enums keep numbers they do not list
        return rng.choice(numbers)
    raise ValueError("no random value for field type %d" % t)


def varint(value):
    return encoder._VarintBytes(value & 0xFFFFFFFFFFFFFFFF)


def tag(number, wire_type):
    return varint(number << 3 | wire_type)


def unknown_numbers(descriptor):
    used = {f.number for f in descriptor.fields}
    return [n for n in range(1, max(used, default=0) + 4) if n not in used] + [1000, 2**29 - 1]


def random_unknown(rng, descriptor, depth=0):
    """One unknown field of a random wire type at a number the message does not use."""
    number = rng.choice(unknown_numbers(descriptor))
    kind = rng.choice([0, 1, 2, 3, 5] if depth < 2 else [0, 1, 2, 5])
    if kind == 0:
        return tag(number, 0) + varint(rng.choice([0, 1, 300, 2**64 - 1]))
    if kind == 1:
        return tag(number, 1) + rng.getrandbits(64).to_bytes(8, "little")
    if kind == 5:
        return tag(number, 5) + rng.getrandbits(32).to_bytes(4, "little")
    if kind == 2:
        payload = bytes(rng.randint(0, 255) for _ in range(rng.randint(0, 5)))
        return tag(number, 2) + varint(len(payload)) + payload
    inner = b"".join(random_unknown(rng, descriptor, depth + 1) for _ in range(rng.randint(0, 2)))
    return tag(number, 3) + inner + tag(number, 4)


def wire_tricks(rng, message):
    """Bytes that are valid input for `message` but that no serializer writes: packed fields given unpacked (and
    unpacked ones packed), a map key twice, an unlisted number for a closed enum, a proto3 default written out."""
    out = b""
    for field in message.DESCRIPTOR.fields:
        numeric = field.cpp_type not in (FD.CPPTYPE_MESSAGE, FD.CPPTYPE_STRING)
        if field.label == FD.LABEL_REPEATED and numeric and rng.random() < 0.5:
            values = [random_scalar(rng, field) for _ in range(rng.randint(1, 3))]
            if field.type == FD.TYPE_ENUM and enum_closed(field):
                values = [v for v in values if v in field.enum_type.values_by_number]
            encoded = b"".join(varint(v) for v in values)
            if rng.random() < 0.5:
                out += b"".join(tag(field.number, 0) + varint(v) for v in values)
            else:
                out += tag(field.number, 2) + varint(len(encoded)) + encoded
        elif is_map(field) and rng.random() < 0.5:
            key = random_scalar(rng, field.message_type.fields_by_name["key"]).encode("utf-8")
            for value in (b"first", b"second"):
                entry = tag(1, 2) + varint(len(key)) + key + tag(2, 2) + varint(len(value)) + value
                out += tag(field.number, 2) + varint(len(entry)) + entry
        elif field.type == FD.TYPE_ENUM and field.label != FD.LABEL_REPEATED and enum_closed(field) \
                and rng.random() < 0.3:
            out += tag(field.number, 0) + varint(max(v.number for v in field.enum_type.values) + 4)
        elif field.label != FD.LABEL_REPEATED and numeric and field.containing_oneof is None \
                and field.containing_type.syntax == "proto3" and rng.random() < 0.2:
            out += tag(field.number, 0) + varint(0)
    return out


def fill(rng, message, case, depth=0):
    descriptor = message.DESCRIPTOR
    # Each oneof: member number `case` modulo (members + 1), the last choice meaning "none set".
    chosen = {}
    for oneof in descriptor.oneofs:
        pick = (case + depth) % (len(oneof.fields) + 1)
        chosen[oneof.name] = oneof.fields[pick].name if pick < len(oneof.fields) else None
    for field in descriptor.fields:
        if field.containing_oneof is not None:
            if chosen[field.containing_oneof.name] != field.name:
                continue
        elif rng.random() < 0.35:
            continue
        if is_map(field):
            container = getattr(message, field.name)
            value_field = field.message_type.fields_by_name["value"]
            for _ in range(rng.randint(0, 3)):
                container[random_scalar(rng, field.message_type.fields_by_name["key"])] = random_scalar(rng, value_field)
        elif field.cpp_type == FD.CPPTYPE_MESSAGE:
            if field.label == FD.LABEL_REPEATED:
                container = getattr(message, field.name)
                for _ in range(rng.randint(0, 3) if depth < 3 else 0):
                    fill(rng, container.add(), case, depth + 1)
                if len(container) and rng.random() < 0.3:
                    container.add().CopyFrom(container[0])  # a duplicate element
            else:
                sub = getattr(message, field.name)
                sub.SetInParent()  # set, even when it stays empty
                if depth < 3 and rng.random() < 0.7:
                    fill(rng, sub, case, depth + 1)
        elif field.label == FD.LABEL_REPEATED:
            container = getattr(message, field.name)
            for _ in range(rng.randint(0, 3)):
                container.append(random_scalar(rng, field))
            if len(container) and rng.random() < 0.3:
                container.append(container[0])
        else:
            setattr(message, field.name, random_scalar(rng, field))
    if rng.random() < 0.5:
        message.MergeFromString(wire_tricks(rng, message))
    if rng.random() < 0.6:
        message.MergeFromString(b"".join(random_unknown(rng, descriptor) for _ in range(rng.randint(1, 4))))


# ---- commands ---------------------------------------------------------------------------------------------------

def encoded(message):
    data = serialize(message)
    return {"hex": data.hex()}


def command(cmd, names):
    op = cmd.get("op")
    if op == "messages":
        return {"messages": names}
    if op == "encode_text":
        message = message_class(cmd["message"])()
        text_format.Parse(cmd["text"], message)
        return encoded(message)
    if op == "encode_json":
        message = message_class(cmd["message"])()
        json_format.Parse(cmd["json"], message, ignore_unknown_fields=True)
        return encoded(message)
    if op == "decode":
        message = parse(cmd["message"], bytes.fromhex(cmd["hex"]))
        return {"dump": dump(message), "hex": serialize(message).hex()}
    if op == "rpc_body":
        # One RPC request body as the channel posts it: a byte with the method name's length, the name, the request.
        body = bytes.fromhex(cmd["hex"])
        name = body[1:1 + body[0]].decode("ascii")
        message = parse(cmd["request"], body[1 + body[0]:])
        return {"method": name, "dump": dump(message), "hex": serialize(message).hex()}
    if op == "random":
        rng = random.Random("%s/%d" % (cmd["message"], cmd["seed"]))
        cases = []
        for case in range(cmd["count"]):
            message = message_class(cmd["message"])()
            fill(rng, message, case)
            data = serialize(message)
            parsed = parse(cmd["message"], data)
            cases.append({"input": data.hex(), "dump": dump(parsed), "output": serialize(parsed).hex()})
        return {"cases": cases}
    raise ValueError("unknown op %r" % op)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--modules", required=True, help="folder of the generated <name>_pb2.py modules")
    args = parser.parse_args(argv)
    if api_implementation.Type() != "python":
        sys.stderr.write("proto_check: the pure-Python protobuf runtime is not in use\n")
        return 2
    names = load_modules(args.modules)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            answer = command(json.loads(line), names)
        except Exception as e:  # a parse failure is an answer, not the end of the run
            answer = {"error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
