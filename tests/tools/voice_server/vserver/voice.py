"""Voice payloads as the server sees them: reading what a client sends (voice and whisper, with its target lists
or group target) and building what the server relays to a client (voice from another client)."""

from . import packet


def _frame_byte_of(codec, frames, variant):
    """The frame-count byte, or None when the payload carries none: codec 3 packs its 5-bit variant above the
    frame count; the others carry the bare count."""
    if codec == 3:
        if frames == 1 and not variant:
            return None
        return ((variant & 0x1F) << 3) | (frames & 0x07)
    if frames == 1:
        return None
    return frames & 0xFF


def decode_client_voice(ptype, flags, payload):
    """The fields of a client's VOICE or VOICE_WHISPER payload: voice_id, codec, frames, codec_parameter, the
    whisper target (channels and clients, or group with type, mode and target), data_hex and trailer (None
    without one). A payload too short for what its flags announce gives {"malformed": reason}."""
    data = bytes(payload)
    at = 3
    if len(data) < at:
        return {"malformed": "shorter than the voice header"}
    out = {"voice_id": int.from_bytes(data[0:2], "big"), "codec": data[2] & 0x07}
    frames, parameter = 1, 0
    if flags & packet.FLAG_FRAGMENTED:
        if len(data) < at + 1:
            return {"malformed": "no frame-count byte"}
        byte = data[at]
        at += 1
        if out["codec"] == 3:
            frames, parameter = byte & 0x07, byte >> 3
        else:
            frames = byte
    out["frames"] = frames
    out["codec_parameter"] = parameter
    end = len(data)
    trailer = None
    if flags & packet.FLAG_COMPRESSED:
        if end <= at:
            return {"malformed": "no room for the trailing byte"}
        trailer = data[end - 1]
        end -= 1
    if ptype == packet.VOICE_WHISPER:
        if flags & packet.FLAG_NEWPROTOCOL:
            if end - at < 10:
                return {"malformed": "group target cut short"}
            out["group"] = {"type": data[at], "mode": data[at + 1],
                            "target": int.from_bytes(data[at + 2:at + 10], "big")}
            at += 10
        else:
            if end - at < 2:
                return {"malformed": "target counts cut short"}
            channels, clients = data[at], data[at + 1]
            at += 2
            if end - at < 8 * channels + 2 * clients:
                return {"malformed": "target lists cut short"}
            out["channels"] = [int.from_bytes(data[at + 8 * i:at + 8 * i + 8], "big") for i in range(channels)]
            at += 8 * channels
            out["clients"] = [int.from_bytes(data[at + 2 * i:at + 2 * i + 2], "big") for i in range(clients)]
            at += 2 * clients
    out["data_hex"] = data[at:end].hex()
    out["trailer"] = trailer
    return out


def build_server_voice(client_id, voice_id, codec=4, data=b"", frames=1, variant=0, ping=None):
    """The payload and flags of a voice packet the server relays from `client_id`: voice id, client id, codec,
    the frame-count byte when needed, the data and the ping-deviation byte when `ping` is given."""
    payload = bytearray(voice_id.to_bytes(2, "big") + client_id.to_bytes(2, "big") + bytes([codec & 0xFF]))
    flags = 0
    frame_byte = _frame_byte_of(codec & 0x07, frames, variant)
    if frame_byte is not None:
        payload.append(frame_byte)
        flags |= packet.FLAG_FRAGMENTED
    payload += bytes(data)
    if ping is not None:
        payload.append(ping & 0xFF)
        flags |= packet.FLAG_COMPRESSED
    return bytes(payload), flags
