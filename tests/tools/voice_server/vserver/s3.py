"""The object-store side of the test voice server (config "s3").

The voice side lists "s3" in "virtualserver_capability_extensions" and answers "s3ft_getpresignedurl" with
"notify_presigned_urls" (one group per object: an https URL of its object store, signed with the secret the two
share, bound to verb, key and length and expiring after "expiry" seconds; "chpw" must be the SHA-1/Base64 of the
channel's password when it has one, a deletion's may be the password itself), "s3ft_upload_done_notification"
with "notify_s3ft_upload_done" and "s3ft_deletefile" with "notify_s3ft_delete" (the object removed). Each command
is an "s3_command" event. Fault rules ("faults": a list) match a command word for "count" commands: "silent" (no
answer at all), "error" (an error id for the return code), "no_url" (a group without "url"), "scheme" (an http
URL, or ftp when the store itself is in the clear).

The object store (HTTPS with the given certificate) takes PUT and GET at those URLs: it checks the signature,
the expiry, the verb and, for a PUT, the Content-Length, answers "Expect: 100-Continue" and "Range: bytes=N-"
(206 with the rest and its Content-Range, 416 from the end on), 403 for a bad signature or an expired URL, 404 for a missing object. Each request is an
"s3_request" event (method, path without the query, headers, status, body_length, body_sha256). The control line
"s3" replaces "faults" or "expiry" and signs a URL ("sign": {"channel", "key", "verb", "length"}) as the voice side
would hand it out.
"""

import base64
import hashlib
import hmac
import http.server
import os
import secrets
import shutil
import tempfile
import threading
import time
import urllib.parse

from . import command_text, https_server

INVALID_PASSWORD = {"id": 781, "msg": "invalid channel password"}


def password_hash(password):
    return base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()


class S3_Side:
    KNOWN = ("cert", "key", "host", "secret", "expiry", "root", "channels", "faults", "domain", "capability")

    def __init__(self, settings, emit):
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown s3 settings: %s" % ", ".join(sorted(unknown)))
        self.emit = emit
        self.secret = settings.get("secret", secrets.token_hex(16)).encode()
        self.expiry = int(settings.get("expiry", 300))
        self.channels = {str(k): dict(v) for k, v in dict(settings.get("channels", {})).items()}
        self.capability = settings.get("capability", "s3")
        self.lock = threading.Lock()
        self.faults = [dict(f) for f in settings.get("faults", ())]
        # A folder made here holds the stored files only for this server's life; one a test named is its own.
        self.own_root = not settings.get("root")
        self.root = settings.get("root") or tempfile.mkdtemp(prefix="s3-")
        self.store = _Object_Store(self, settings)
        self.port = self.store.port
        self.domain = settings.get("domain", "localhost:%d" % self.port)

    def initserver_values(self):
        return {"virtualserver_capability_extensions": self.capability}

    def set(self, settings):
        with self.lock:
            if "faults" in settings:
                self.faults = [dict(f) for f in settings["faults"]]
            if "expiry" in settings:
                self.expiry = int(settings["expiry"])

    def status(self):
        return {"port": self.port, "domain": self.domain, "root": self.root}

    def close(self):
        self.store.close()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)

    def fault_for(self, word):
        with self.lock:
            for rule in self.faults:
                if rule.get("command", word) != word:
                    continue
                if rule.get("count") is not None:
                    if rule["count"] <= 0:
                        continue
                    rule["count"] -= 1
                return rule
        return None

    # --- the voice side ---

    def handle(self, text):
        word, groups = command_text.parse(text)
        if word not in ("s3ft_getpresignedurl", "s3ft_upload_done_notification", "s3ft_deletefile"):
            return None
        first = groups[0] if groups else {}
        return_code = command_text.last_value(text, "return_code") or ""
        rule = self.fault_for(word)
        event = {"event": "s3_command", "word": word, "chid": first.get("chid"), "chpw": first.get("chpw"),
                 "return_code": return_code, "groups": groups, "fault": rule}
        self.emit(event)
        if rule and rule.get("silent"):
            return [], {"hold": True}
        if rule and rule.get("error"):
            return [], {"id": int(rule["error"]), "msg": "refused"}
        channel = str(first.get("chid"))
        entry = self.channels.get(channel, {})
        if word != "s3ft_upload_done_notification" and entry.get("password"):
            # The URL request carries the password hashed; the client library sends a deletion's as it is.
            allowed = {password_hash(entry["password"])}
            if word == "s3ft_deletefile":
                allowed.add(entry["password"])
            if first.get("chpw") not in allowed:
                return [], INVALID_PASSWORD
        if word == "s3ft_upload_done_notification":
            return [command_text.build("notify_s3ft_upload_done", [("return_code", return_code)])], None
        if word == "s3ft_deletefile":
            path = self.object_path(channel, first.get("key") or "")
            removed = os.path.isfile(path)
            if removed:
                os.remove(path)
            return [command_text.build("notify_s3ft_delete", [("success", "1" if removed else "0"),
                                                              ("return_code", return_code)])], None
        objects = [g for g in groups if "key" in g and "verb" in g]
        rows = []
        for index, item in enumerate(objects):
            url = self.sign(channel, item["key"], item["verb"], int(item.get("length") or 0))
            if rule and rule.get("scheme"):
                scheme, rest = url.split("://", 1)
                url = ("http" if scheme == "https" else "ftp") + "://" + rest
            pairs = [("key", item["key"])] if rule and rule.get("no_url") else [("url", url), ("key", item["key"])]
            if index == 0:
                pairs.append(("return_code", return_code))
            rows.append(pairs)
        if not rows:
            rows = [[("return_code", return_code)]]
        return [command_text.build_groups("notify_presigned_urls", rows)], None

    # --- signing ---

    def object_path(self, channel, key):
        pieces = [p for p in key.split("/") if p not in ("", ".", "..")]
        return os.path.join(self.root, channel, *pieces) if pieces else os.path.join(self.root, channel, "_")

    def signature(self, verb, path, length, expires):
        message = "%s\n%s\n%d\n%d" % (verb, path, length, expires)
        return hmac.new(self.secret, message.encode(), hashlib.sha256).hexdigest()

    def sign(self, channel, key, verb, length):
        path = "/objects/%s/%s" % (channel, "/".join(urllib.parse.quote(p, safe="") for p in key.split("/")))
        expires = int(time.time()) + self.expiry
        query = urllib.parse.urlencode({"X-Verb": verb, "X-Length": length, "X-Expires": expires,
                                        "X-Signature": self.signature(verb, path, length, expires)})
        return "%s://%s%s?%s" % (self.store.scheme, self.domain, path, query)


class _Object_Store:
    def __init__(self, side, settings):
        self.side = side
        store = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                store.handle(self)

            do_PUT = do_GET

            def handle_expect_100(self):
                # A PUT whose URL does not hold is refused before its body comes.
                problem = store.check(self)
                if problem:
                    store.answer(self, 403, b"", {"Content-Type": "text/plain"})
                    store.report(self, 403, 0, hashlib.sha256(b"").hexdigest())
                    self.close_connection = True
                    return False
                return super().handle_expect_100()

            def log_message(self, *args):
                pass

        self.http = https_server.Https_Server(Handler, settings, side.emit, "s3_tls_failed")
        self.port = self.http.port
        self.scheme = self.http.scheme

    def close(self):
        self.http.close()

    def check(self, handler):
        """None when the URL's signature, expiry, verb (and length) hold; else the reason."""
        parts = urllib.parse.urlsplit(handler.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        try:
            verb, length, expires = query["X-Verb"], int(query["X-Length"]), int(query["X-Expires"])
        except (KeyError, ValueError):
            return "unsigned"
        expected = self.side.signature(verb, parts.path, length, expires)
        if not hmac.compare_digest(expected, query.get("X-Signature", "")):
            return "signature"
        if expires < time.time():
            return "expired"
        if verb != handler.command:
            return "verb"
        if verb == "PUT" and int(handler.headers.get("Content-Length", "-1")) != length:
            return "length"
        return None

    def answer(self, handler, status, body, headers):
        try:
            handler.send_response(status)
            for name, value in headers.items():
                handler.send_header(name, value)
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            if body:
                handler.wfile.write(body)
        except OSError:
            handler.close_connection = True

    def report(self, handler, status, length, sha256):
        self.side.emit({"event": "s3_request", "method": handler.command,
                        "path": urllib.parse.urlsplit(handler.path).path,
                        "headers": {k.lower(): v for k, v in handler.headers.items()},
                        "status": status, "body_length": length, "body_sha256": sha256})

    def handle(self, handler):
        parts = urllib.parse.urlsplit(handler.path)
        pieces = [urllib.parse.unquote(p) for p in parts.path.split("/")]
        problem = self.check(handler)
        if handler.command == "PUT":
            digest = hashlib.sha256()
            left = int(handler.headers.get("Content-Length", "0") or "0")
            data = bytearray()
            while left > 0:
                chunk = handler.rfile.read(min(left, 1 << 16))
                if not chunk:
                    break
                data += chunk
                left -= len(chunk)
            digest.update(data)
            if problem or len(pieces) < 4:
                self.answer(handler, 403, b"", {"Content-Type": "text/plain"})
                return self.report(handler, 403, len(data), digest.hexdigest())
            path = self.side.object_path(pieces[2], "/".join(pieces[3:]))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            self.answer(handler, 200, b"", {})
            return self.report(handler, 200, len(data), digest.hexdigest())
        if problem or len(pieces) < 4:
            self.answer(handler, 403, b"", {"Content-Type": "text/plain"})
            return self.report(handler, 403, 0, hashlib.sha256(b"").hexdigest())
        path = self.side.object_path(pieces[2], "/".join(pieces[3:]))
        if not os.path.isfile(path):
            self.answer(handler, 404, b"", {})
            return self.report(handler, 404, 0, hashlib.sha256(b"").hexdigest())
        with open(path, "rb") as source:
            data = source.read()
        status, headers = 200, {"Content-Type": "application/octet-stream"}
        wanted = handler.headers.get("Range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-") and wanted[6:-1].isdigit():
            offset = int(wanted[6:-1])
            if offset >= len(data):
                self.answer(handler, 416, b"", {"Content-Range": "bytes */%d" % len(data)})
                return self.report(handler, 416, 0, hashlib.sha256(b"").hexdigest())
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (offset, len(data) - 1, len(data))
            data = data[offset:]
        self.answer(handler, status, data, headers)
        self.report(handler, status, len(data), hashlib.sha256(data).hexdigest())
