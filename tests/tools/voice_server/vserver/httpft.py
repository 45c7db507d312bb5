"""The HTTPS file side of the test voice server (config "httpft").

The voice side lists "HTTPFT" in "virtualserver_capability_extensions", names an administrative domain
("localhost:<port>" of its file service unless the config names another) and a unique identifier, and answers
"ftgetchannelfilehttptoken" with "notifychannelfilehttptoken": a token signed (HMAC-SHA256) with a secret it shares
with its file service, valid for "lifetime" seconds, for the channel "cid" (whose "cpw" must be the SHA-1/Base64
of the channel's password when it has one) or for the store "scid" (avatars, icons, chat, listuserfiles: kinds 1
to 4). A "refuse" rule answers the return code with an error instead; "answer_tokens": false sends no token.

The file service (HTTPS with the given certificate, HTTP/1.1) serves:
- GET /.well-known/velmora/<document name>: the domain's document ({"files": {"base_url"}, "authorization": ...},
  or the config's "well_known": an object, a text, or {"status": n});
- POST /v1/matrix_downloadtoken/<room>/<item> and /v1/matrix_uploadtoken (the chat's token service): a token for
  the chat attachments' store, {"token"} with "Cache-Control: max-age=30";
- GET /v1/file/<server id>/chan/<channel>/<path> ("Range: bytes=N-": 206 with its Content-Range, 416 from the
  end on), DELETE of it (204);
- POST /v1/upload/<server id>/chan/<channel>/<path> ("X-Upload-Content-Type", "X-Upload-Content-Length") answered
  with {"location", "headers"}, then PUT of the body (or of nothing, for a folder) at that location;
- GET /v1/filelist/<server id>/chan/<channel>/<prefix> and /v1/filelist/<server id>/user/<user hex>/;
- GET /v1/meta/<server id>[/chan/<channel> | /user/<user hex> | /chanuser/<channel>/<user hex>]: the byte counters
  ("bytes-stored", "bytes-written", "bytes-read") of the server, the channel and the user.
Every request but the document needs "Authorization: Bearer <token>" of the right server and channel; errors are
JSON bodies {"error": NAME}. Fault rules ("faults": a list) match a request by "method" and a "path" substring for
"count" requests and answer with one of: "drip" (seconds per body byte), "cut" (bytes, then close), "reset" (bytes,
then a reset), "silence" (seconds without any answer), "status" (with "error" for a JSON body or "html" for a page),
"redirect" (a Location; "self" for the request's own path), "body" (this text as a JSON answer, with "status" or
200); "delay" (seconds) or "hold" (until the control line
"httpft" says "release") come first. Each request is an "httpft_request" event (method, path, headers,
body_length, body_sha256, status, sent) once answered, and an "httpft_arrived" event (method, path) when it comes;
each token request is an "httpft_token" event. The control line "httpft"
replaces "faults", "refuse", "well_known", "upload_headers" or "lifetime", releases held requests and makes a
token ("token": {"channel", "kind"}) as the voice side would hand it out.
"""

import base64
import hashlib
import hmac
import http.server
import json
import os
import secrets
import shutil
import socket
import struct
import tempfile
import threading
import time
import urllib.parse
import uuid

from . import command_text, https_server

DOCUMENT_NAME = "4ea3a86d-c671-5846-931d-15cce4f8501c"
SERVER_ID_NAMESPACE = uuid.UUID("be19ddb5-09e8-4d1c-9c99-26e654be6879")
STORES = {"avatars": (1, "57f93e35-9456-4701-77d9-2f80bdd4d2a4"), "icons": (2, "af6c5578-621b-948c-a47f-6efecdde6322"),
          "chat": (3, "a543a0b8-fb30-8468-dc47-b5ff80eb9497"), "listuserfiles": (4, "FAKE_NOT_A_CHANNEL_listuserfiles")}
INVALID_CHANNEL_ID = {"id": 768, "msg": "invalid channel id"}
INVALID_PASSWORD = {"id": 781, "msg": "invalid channel password"}
DEFAULT_UID = base64.b64encode(hashlib.sha1(b"velmora test server").digest()).decode()


def server_id_of(uid):
    """The id the file service names the server by: the uid itself when it is a UUID, else its version-5 UUID."""
    return uid if "-" in uid else str(uuid.uuid5(SERVER_ID_NAMESPACE, uid))


def password_hash(password):
    return base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()


def b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def user_hex(client_uid):
    try:
        return base64.b64decode(client_uid, validate=True).hex()
    except Exception:
        return ""


class Httpft_Side:
    KNOWN = ("cert", "key", "host", "port", "domain", "server_uid", "secret", "lifetime", "channels", "refuse", "root",
             "well_known", "upload_headers", "faults", "client_uid", "capability", "answer_tokens")

    def __init__(self, settings, emit):
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown httpft settings: %s" % ", ".join(sorted(unknown)))
        self.emit = emit
        # A client names the server by the key it proved itself with in the handshake, not by what initserver
        # says; without a configured "server_uid" the side follows that key once a connected client speaks.
        self.uid_configured = "server_uid" in settings
        self.uid = settings.get("server_uid", DEFAULT_UID)
        self.server_id = server_id_of(self.uid)
        self.secret = settings.get("secret", secrets.token_hex(16)).encode()
        self.lifetime = int(settings.get("lifetime", 60))
        self.channels = {str(k): dict(v) for k, v in dict(settings.get("channels", {})).items()}
        self.refuse = {str(k): v for k, v in dict(settings.get("refuse", {})).items()}
        self.client_uid = settings.get("client_uid", "me=")
        self.capability = settings.get("capability", "HTTPFT")
        self.answer_tokens = bool(settings.get("answer_tokens", True))
        self.well_known = settings.get("well_known")
        self.upload_headers = settings.get("upload_headers", {})
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.faults = [dict(f) for f in settings.get("faults", ())]
        # A folder made here holds the stored files only for this server's life; one a test named is its own.
        self.own_root = not settings.get("root")
        self.root = settings.get("root") or tempfile.mkdtemp(prefix="httpft-")
        self.files = {}      # (channel, path) -> {"size", "uploader", "folder"}
        self.sessions = {}   # upload location id -> (channel, path, folder, uploader)
        self.counters = {}   # ("server",) / ("chan", ch) / ("user", hex) -> [stored, written, read]
        self.service = _File_Service(self, settings)
        self.port = self.service.port
        self.domain = settings.get("domain", "localhost:%d" % self.port)

    # --- the voice side ---

    def initserver_values(self):
        return {"virtualserver_capability_extensions": self.capability,
                "virtualserver_administrative_domain": self.domain, "virtualserver_unique_identifier": self.uid}

    def follow_server_key(self, key_text):
        """Takes the identifier a client derives from the server's key text (the handshake's "omega"): the SHA-1
        of that text in Base64. Kept as configured when the config names a "server_uid"."""
        if self.uid_configured or not key_text:
            return
        uid = base64.b64encode(hashlib.sha1(key_text.encode()).digest()).decode()
        with self.lock:
            self.uid, self.server_id = uid, server_id_of(uid)

    def handle(self, text):
        word, groups = command_text.parse(text)
        if word != "ftgetchannelfilehttptoken":
            return None
        params = groups[0] if groups else {}
        return_code = params.get("return_code") or ""
        scid, cid = params.get("scid"), params.get("cid")
        event = {"event": "httpft_token", "cid": cid, "scid": scid, "cpw": params.get("cpw"),
                 "return_code": return_code}
        refused = self.refuse.get(scid if scid else str(cid))
        if refused is not None:
            self.emit(dict(event, refused=refused))
            return [], refused
        if scid:
            if scid not in STORES:
                self.emit(dict(event, refused=INVALID_CHANNEL_ID))
                return [], INVALID_CHANNEL_ID
            kind, channel = STORES[scid]
        else:
            entry = self.channels.get(str(cid))
            if entry is None:
                self.emit(dict(event, refused=INVALID_CHANNEL_ID))
                return [], INVALID_CHANNEL_ID
            if entry.get("password") and params.get("cpw") != password_hash(entry["password"]):
                self.emit(dict(event, refused=INVALID_PASSWORD))
                return [], INVALID_PASSWORD
            kind, channel = 0, entry["uid"]
        token = self.make_token(channel, kind)
        self.emit(dict(event, kind=kind, channel=channel, lifetime=self.lifetime, token=token))
        if not self.answer_tokens:
            return [], None
        return [command_text.build("notifychannelfilehttptoken", [
            ("jwt", token), ("expires_in", str(self.lifetime)), ("return_code", return_code)])], None

    def make_token(self, channel, kind):
        claims = {"sid": self.server_id, "ch": channel, "k": kind, "cl": self.client_uid,
                  "exp": int(time.time()) + self.lifetime, "n": secrets.token_hex(4)}
        body = b64url(json.dumps(claims, sort_keys=True).encode())
        return body + "." + b64url(hmac.new(self.secret, body.encode(), hashlib.sha256).digest())

    def check_token(self, authorization):
        """(claims, None) for a valid bearer token, else (None, error name)."""
        if not authorization or not authorization.startswith("Bearer "):
            return None, "TOKEN_MISSING"
        token = authorization[len("Bearer "):]
        try:
            body, signature = token.split(".")
            expected = b64url(hmac.new(self.secret, body.encode(), hashlib.sha256).digest())
            if not hmac.compare_digest(expected, signature):
                return None, "TOKEN_BAD_CONTENT"
            claims = json.loads(unb64url(body))
        except Exception:
            return None, "TOKEN_BAD_CONTENT"
        if claims.get("exp", 0) < time.time():
            return None, "TOKEN_TIME"
        if claims.get("sid") != self.server_id:
            return None, "TOKEN_UNAUTHORIZED_CONTENT"
        return claims, None

    def set(self, settings):
        """Replaces "faults", "refuse", "well_known", "upload_headers" or "lifetime" while the server runs;
        "release" lets held requests go on; "token" ({"channel", "kind"}) answers a token."""
        settings = dict(settings or {})
        if settings.get("release"):
            self.released.set()
        if "faults" in settings:
            self.released.clear()
        with self.lock:
            if "faults" in settings:
                self.faults = [dict(f) for f in settings["faults"]]
            if "refuse" in settings:
                self.refuse = {str(k): v for k, v in dict(settings["refuse"]).items()}
            if "well_known" in settings:
                self.well_known = settings["well_known"]
            if "upload_headers" in settings:
                self.upload_headers = settings["upload_headers"]
            if "lifetime" in settings:
                self.lifetime = int(settings["lifetime"])

    def wait_before(self, rule):
        """The "delay" or "hold" of a rule, before anything is answered."""
        if rule and rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule and rule.get("hold"):
            self.released.wait(float(rule.get("seconds", 60)))

    def status(self):
        with self.lock:
            return {"port": self.port, "domain": self.domain, "server_id": self.server_id, "uid": self.uid,
                    "root": self.root, "files": {"%s/%s" % k: v for k, v in self.files.items()}}

    def close(self):
        self.service.close()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    # --- the store ---

    def local_path(self, channel, path):
        return os.path.join(self.root, channel, *path.split("/"))

    def count(self, keys, index, amount):
        with self.lock:
            for key in keys:
                self.counters.setdefault(key, [0, 0, 0])[index] += amount

    def counter_map(self, key):
        stored, written, read = self.counters.get(key, [0, 0, 0])
        return {"bytes-stored": stored, "bytes-written": written, "bytes-read": read}

    def fault_for(self, method, path):
        with self.lock:
            for rule in self.faults:
                if rule.get("method", method) != method or rule.get("path", "") not in path:
                    continue
                if rule.get("count") is not None:
                    if rule["count"] <= 0:
                        continue
                    rule["count"] -= 1
                return rule
        return None


class _File_Service:
    def __init__(self, side, settings):
        self.side = side
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_any(self):
                service.handle(self)

            do_GET = do_POST = do_PUT = do_DELETE = do_any

            def handle_expect_100(self):
                # The fault of a request that waits for "100 Continue" is drawn here, before that answer.
                rule = side.fault_for(self.command, self.path)
                self.drawn_fault = (rule,)
                side.emit({"event": "httpft_arrived", "method": self.command, "path": self.path})
                side.wait_before(rule)
                if rule and rule.get("silence"):
                    side.emit({"event": "httpft_request", "method": self.command, "path": self.path,
                               "headers": {k.lower(): v for k, v in self.headers.items()}, "body_length": 0,
                               "body_sha256": None, "status": None, "sent": 0})
                    time.sleep(float(rule["silence"]))
                    self.close_connection = True
                    return False
                return super().handle_expect_100()

            def log_message(self, *args):
                pass

        self.http = https_server.Https_Server(Handler, settings, side.emit, "httpft_tls_failed")
        self.port = self.http.port
        self.scheme = self.http.scheme

    def close(self):
        self.http.close()

    def base_url(self):
        return "%s://%s" % (self.scheme, self.side.domain)

    # --- one request ---

    def read_body(self, handler, store=None):
        digest = hashlib.sha256()
        length = 0
        left = int(handler.headers.get("Content-Length", "0") or "0")
        out = open(store, "wb") if store else None
        try:
            while left > 0:
                data = handler.rfile.read(min(left, 1 << 16))
                if not data:
                    break
                digest.update(data)
                length += len(data)
                left -= len(data)
                if out:
                    out.write(data)
        finally:
            if out:
                out.close()
        return length, digest.hexdigest()

    def handle(self, handler):
        side = self.side
        method = handler.command
        raw = handler.path
        event = {"event": "httpft_request", "method": method, "path": raw,
                 "headers": {k.lower(): v for k, v in handler.headers.items()},
                 "handshake_ms": getattr(handler.connection, "handshake_ms", None),
                 "waited_ms": getattr(handler.connection, "waited_ms", None),
                 "accepted": getattr(handler.connection, "accepted", None)}
        drawn = handler.__dict__.pop("drawn_fault", None)
        rule = drawn[0] if drawn is not None else side.fault_for(method, raw)
        if drawn is None:
            side.emit({"event": "httpft_arrived", "method": method, "path": raw})
            side.wait_before(rule)
        if rule and rule.get("silence"):
            event.update(body_length=0, body_sha256=None, status=None, sent=0)
            side.emit(event)
            time.sleep(float(rule["silence"]))
            handler.close_connection = True
            return
        try:
            status, headers, body, event_extra = self.route(handler, method, raw, rule)
        except Exception as error:  # a broken request is answered, the service goes on
            status, headers, body, event_extra = 500, {}, json.dumps({"error": "INTERNAL"}).encode(), {
                "exception": repr(error)}
        event.update(event_extra)
        event["status"] = status
        event.setdefault("body_length", 0)
        event.setdefault("body_sha256", hashlib.sha256(b"").hexdigest())
        if rule and "body" in rule:
            status, headers, body = int(rule.get("status", 200)), {"Content-Type": "application/json"}, \
                rule["body"].encode()
            event["status"] = status
        elif rule and rule.get("status") and not rule.get("redirect"):
            status = int(rule["status"])
            if rule.get("html"):
                body, headers = rule["html"].encode(), {"Content-Type": "text/html"}
            else:
                body, headers = json.dumps({"error": rule.get("error", "")}).encode(), {
                    "Content-Type": "application/json"}
            event["status"] = status
        if rule and rule.get("redirect"):
            location = raw if rule["redirect"] == "self" else rule["redirect"]
            status, headers, body = int(rule.get("status", 302)), {"Location": location}, b""
            event["status"] = status
        sent = self.send(handler, status, headers, body, rule)
        event["sent"] = sent
        side.emit(event)

    def send(self, handler, status, headers, body, rule):
        try:
            handler.send_response(status)
            for name, value in headers.items():
                handler.send_header(name, value)
            if "Content-Length" not in headers:
                handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            if handler.command == "HEAD" or not body:
                return 0
            if rule and rule.get("drip"):
                for index in range(len(body)):
                    time.sleep(float(rule["drip"]))
                    handler.wfile.write(body[index:index + 1])
                    handler.wfile.flush()
                return len(body)
            cut = rule.get("cut", rule.get("reset")) if rule else None
            if cut is not None:
                handler.wfile.write(body[:int(cut)])
                handler.wfile.flush()
                if "reset" in rule:
                    handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                handler.close_connection = True
                handler.connection.close()
                return int(cut)
            handler.wfile.write(body)
            return len(body)
        except OSError:
            handler.close_connection = True
            return 0

    def json_answer(self, status, value, extra=None):
        return status, {"Content-Type": "application/json"}, json.dumps(value).encode(), extra or {}

    def error(self, status, name, extra=None):
        return self.json_answer(status, {"error": name}, extra)

    def route(self, handler, method, raw, rule):
        side = self.side
        path = urllib.parse.urlsplit(raw).path
        if method == "GET" and path == "/.well-known/velmora/" + DOCUMENT_NAME:
            return self.document()
        if method == "PUT" and path.startswith("/v1/put/"):
            return self.put(handler, path[len("/v1/put/"):])
        length, digest = self.read_body(handler)
        extra = {"body_length": length, "body_sha256": digest}
        if method == "POST" and (path.startswith("/v1/matrix_downloadtoken/") or path == "/v1/matrix_uploadtoken"):
            return self.chat_token(path, extra)
        claims, problem = side.check_token(handler.headers.get("Authorization"))
        if problem:
            return self.error(401, problem, extra)
        parts = path.split("/")
        # "", "v1", kind, server id, ...
        if len(parts) < 4 or parts[1] != "v1" or parts[3] != side.server_id:
            return self.error(404, "FILE_NOT_FOUND", extra)
        kind, rest = parts[2], [urllib.parse.unquote(p) for p in parts[4:]]
        if kind == "meta" and method == "GET":
            return self.meta(claims, rest, extra)
        if kind == "filelist" and method == "GET" and len(rest) >= 2 and rest[0] == "user":
            return self.user_list(claims, rest[1], extra)
        if len(rest) < 2 or rest[0] != "chan":
            return self.error(404, "FILE_NOT_FOUND", extra)
        channel, file_path = rest[1], "/".join(rest[2:])
        if claims.get("ch") != channel:
            return self.error(403, "TOKEN_UNAUTHORIZED_CONTENT", extra)
        if any(piece in ("..", ".") for piece in file_path.split("/")):
            return self.error(400, "FILE_NAME", extra)
        if kind == "file" and method == "GET":
            return self.download(handler, channel, file_path, extra)
        if kind == "file" and method == "DELETE":
            return self.delete(channel, file_path, extra)
        if kind == "upload" and method == "POST":
            return self.announce(handler, claims, channel, file_path, extra)
        if kind == "filelist" and method == "GET":
            return self.channel_list(channel, file_path, extra)
        return self.error(405, "INVALID_HEADER", extra)

    def chat_token(self, path, extra):
        """A token for the chat attachments' store, as the chat's token service hands it to a chat user (the chat
        access token in the body is taken as it is; its digest is in the request event)."""
        if self.side.answer_tokens is False:
            return self.error(403, "TOKEN_REFUSED", extra)
        kind = 0 if "downloadtoken" in path else 1
        token = self.side.make_token(STORES["chat"][1], kind)
        self.side.emit({"event": "httpft_token", "channel": STORES["chat"][1], "kind": kind, "chat": True})
        return 200, {"Content-Type": "application/json", "Cache-Control": "max-age=30"}, \
            json.dumps({"token": token}).encode(), extra

    def document(self):
        value = self.side.well_known
        if isinstance(value, dict) and "status" in value:
            return int(value["status"]), {"Content-Type": "text/plain"}, value.get("body", "").encode(), {}
        if isinstance(value, str):
            return 200, {"Content-Type": "application/json"}, value.encode(), {}
        document = value if value is not None else {"files": {"base_url": self.base_url()},
                                                    "authorization": {"base_url": self.base_url()}}
        return self.json_answer(200, document)

    def download(self, handler, channel, file_path, extra):
        local = self.side.local_path(channel, file_path)
        if not os.path.isfile(local):
            return self.error(404, "FILE_NOT_FOUND", extra)
        with open(local, "rb") as source:
            data = source.read()
        offset = 0
        headers = {"Content-Type": "application/octet-stream"}
        wanted = handler.headers.get("Range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
            offset = int(wanted[6:-1])
            if offset >= len(data):
                return self.error(416, "RANGE", extra)
            headers["Content-Range"] = "bytes %d-%d/%d" % (offset, len(data) - 1, len(data))
        body = data[offset:]
        side = self.side
        uploader = side.files.get((channel, file_path), {}).get("uploader", "")
        side.count([("server",), ("chan", channel), ("user", uploader)], 2, len(body))
        extra = dict(extra, offset=offset, sha256_sent=hashlib.sha256(body).hexdigest())
        return (206 if "Content-Range" in headers else 200), headers, body, extra

    def delete(self, channel, file_path, extra):
        side = self.side
        local = side.local_path(channel, file_path)
        if not os.path.isfile(local):
            return self.error(404, "FILE_NOT_FOUND", extra)
        size = os.path.getsize(local)
        os.remove(local)
        entry = side.files.pop((channel, file_path), {})
        side.count([("server",), ("chan", channel), ("user", entry.get("uploader", ""))], 0, -size)
        return 204, {}, b"", extra

    def announce(self, handler, claims, channel, file_path, extra):
        side = self.side
        kind = handler.headers.get("X-Upload-Content-Type", "")
        length = handler.headers.get("X-Upload-Content-Length", "")
        if kind not in ("application/octet-stream", "application/x-directory") or not length.isdigit():
            return self.error(400, "INVALID_HEADER", extra)
        session = secrets.token_hex(8)
        with side.lock:
            side.sessions[session] = (channel, file_path, kind == "application/x-directory",
                                      user_hex(claims.get("cl", "")), int(length))
        headers = side.upload_headers if side.upload_headers is None else dict(
            {"X-Upload-Session": session}, **side.upload_headers)
        location = "%s/v1/put/%s" % (self.base_url(), session)
        return self.json_answer(200, {"location": location, "headers": headers},
                                dict(extra, upload_type=kind, upload_length=int(length)))

    def put(self, handler, session):
        side = self.side
        with side.lock:
            found = side.sessions.pop(session, None)
        if found is None:
            length, digest = self.read_body(handler)
            return self.error(404, "FILE_NOT_FOUND", {"body_length": length, "body_sha256": digest})
        channel, file_path, folder, uploader, announced = found
        local = side.local_path(channel, file_path)
        os.makedirs(os.path.dirname(local), exist_ok=True)
        length, digest = self.read_body(handler, store=local)
        old = side.files.get((channel, file_path), {}).get("size", 0)
        side.files[(channel, file_path)] = {"size": length, "uploader": uploader, "folder": folder}
        keys = [("server",), ("chan", channel), ("user", uploader)]
        side.count(keys, 0, length - old)
        side.count(keys, 1, length)
        extra = {"body_length": length, "body_sha256": digest, "stored": file_path, "channel": channel,
                 "folder": folder, "announced": announced}
        return self.json_answer(200, {}, extra)

    def entries(self, predicate):
        out = []
        for (channel, file_path), entry in sorted(self.side.files.items()):
            if predicate(channel, file_path):
                out.append({"name": file_path, "size": entry["size"], "type": 1 if entry["folder"] else 0})
        return out

    def channel_list(self, channel, prefix, extra):
        files = self.entries(lambda c, p: c == channel and p.startswith(prefix))
        return self.json_answer(200, {"files": files}, extra)

    def user_list(self, claims, hex_id, extra):
        files = self.entries(lambda c, p: self.side.files[(c, p)]["uploader"] == hex_id)
        return self.json_answer(200, {"files": files}, extra)

    def meta(self, claims, rest, extra):
        side = self.side
        if not rest:
            return self.json_answer(200, side.counter_map(("server",)), extra)
        if rest[0] == "chan" and len(rest) == 2:
            return self.json_answer(200, side.counter_map(("chan", rest[1])), extra)
        if rest[0] == "user" and len(rest) == 2:
            return self.json_answer(200, side.counter_map(("user", rest[1])), extra)
        if rest[0] == "chanuser" and len(rest) == 3:
            return self.json_answer(200, {"server": side.counter_map(("server",)),
                                          "channel": side.counter_map(("chan", rest[1])),
                                          "user": side.counter_map(("user", rest[2]))}, extra)
        return self.error(404, "FILE_NOT_FOUND", extra)
