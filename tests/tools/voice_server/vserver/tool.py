"""Byte checks for tests in other languages: a JSON list of requests in, a JSON list of results out.

Requests ("op" and its fields; bytes as hex):
  seal_server   type, id, flags, payload_hex, cipher, generation, iv_hex (absent: pre-handshake pair)
                -> hex: the sealed server-to-client datagram
  open_client   hex, cipher, generation, iv_hex (absent: pre-handshake pair) -> payload_hex, or null
  key           direction, type, generation, id, cipher, iv_hex (absent: pre-handshake pair) -> key_hex, nonce_hex
  compress      hex -> hex: one QuickLZ block
  decompress    hex, limit -> hex, or error
  puzzle        level, seed -> x_hex, n_hex, level, y_hex: an RSA puzzle of the server and its answer
  handshake     settings (Handshake_Settings), clientinitiv, now, cipher, commands (client texts, in order)
                -> reply (the server's answer to clientinitiv), server_identifier, root_public_hex, iv_hex and signature_hex (null
                before the keys), events and sent (the server's texts): the same seed and now give the same server
A request that fails answers {"error": text}.
"""

import base64
import hashlib
import json
import random
import sys

from . import command_text, handshake, init_exchange, packet, quicklz


def _pair(request, direction, ptype, generation, pid):
    cipher = int(request.get("cipher", packet.AES_128))
    if "iv_hex" not in request:
        return packet.pre_handshake_pair(cipher)
    return packet.derived_pair(direction, ptype, generation, pid, bytes.fromhex(request["iv_hex"]), cipher)


def answer(request):
    op = request["op"]
    if op == "seal_server":
        ptype, pid = int(request["type"]), int(request["id"])
        datagram = packet.build_server_packet(ptype, pid, bytes.fromhex(request.get("payload_hex", "")),
                                              int(request.get("flags", 0)))
        key, nonce = _pair(request, packet.SERVER_TO_CLIENT, ptype, int(request.get("generation", 0)), pid)
        return {"hex": packet.seal_server_packet(datagram, key, nonce).hex()}
    if op == "open_client":
        datagram = bytes.fromhex(request["hex"])
        header = packet.Client_Header(datagram)
        key, nonce = _pair(request, packet.CLIENT_TO_SERVER, header.type, int(request.get("generation", 0)),
                           header.packet_id)
        payload = packet.open_client_packet(datagram, key, nonce)
        return {"payload_hex": None if payload is None else payload.hex()}
    if op == "key":
        key, nonce = _pair(request, int(request["direction"]), int(request["type"]), int(request["generation"]),
                           int(request["id"]))
        return {"key_hex": key.hex(), "nonce_hex": nonce.hex()}
    if op == "compress":
        return {"hex": quicklz.compress(bytes.fromhex(request["hex"])).hex()}
    if op == "decompress":
        try:
            return {"hex": quicklz.decompress(bytes.fromhex(request["hex"]), request.get("limit")).hex()}
        except quicklz.QuickLZ_Error as error:
            return {"error": str(error)}
    if op == "puzzle":
        rng = random.Random(request.get("seed", 0))
        key = init_exchange.Puzzle_Key(rng=rng)
        x = key.draw(rng)
        level = int(request["level"])
        return {"x_hex": x.to_bytes(64, "big").hex(), "n_hex": key.n.to_bytes(64, "big").hex(), "level": level,
                "y_hex": key.answer(x, level).to_bytes(64, "big").hex()}
    if op == "handshake":
        hs_settings = handshake.Handshake_Settings.from_json(request.get("settings"))
        server = handshake.Handshake_Server(hs_settings, request["clientinitiv"], int(request.get("cipher", 0)),
                                            request.get("now"))
        reply = server.reply()
        omega = command_text.parse(reply)[1][0].get("omega") or ""
        result = {"reply": reply, "events": [], "sent": [],
                  "server_identifier": base64.b64encode(hashlib.sha256(omega.encode()).digest()).decode()}
        if request.get("settings", {}).get("root_private_hex"):
            result["root_public_hex"] = handshake.root_public_hex(request["settings"]["root_private_hex"])
        for text in request.get("commands", ()):
            for kind, value in server.on_command(text):
                if kind == "event":
                    result["events"].append(value)
                elif kind == "send":
                    result["sent"].append(value)
        result["iv_hex"] = server.shared_iv.hex() if server.shared_iv else None
        result["signature_hex"] = server.dummy_signature.hex() if server.dummy_signature else None
        return result
    raise ValueError("unknown op %r" % op)


def main():
    results = []
    for request in json.load(sys.stdin):
        try:
            results.append(answer(request))
        except Exception as error:  # reported per request, so one bad request does not hide the others
            results.append({"error": "%s: %s" % (type(error).__name__, error)})
    json.dump(results, sys.stdout)
    sys.stdout.write("\n")
