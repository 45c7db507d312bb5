"""The object store of the fake account service: the bucket that signed URLs point into. The services hand out
URLs of this same server, https://HOST:PORT/objects/NAME?method=M&expires=T&signature=S, where S is the HMAC
(SHA-256, a key made per run) over the method, the object's path and the expiry. A request whose signature does
not hold for its own method and path, or whose expiry has passed, is refused with 403 and changes nothing. A PUT
stores its body under the name (200), a GET answers the stored bytes (404 when nothing is stored). Every request
is reported as an `object_store` event (method, name, status, length, SHA-256 and content type; never the URL)."""

import hashlib
import hmac
import os
import time
import urllib.parse

from json_tool import emit

PREFIX = "/objects/"


class Object_Store:
    def __init__(self, host):
        self.host = host
        self.port = 0  # known once the server listens
        self.key = os.urandom(32)
        self.objects = {}  # name -> (bytes, content type)

    def signature(self, method, path, expires):
        text = "%s\n%s\n%d" % (method, path, expires)
        return hmac.new(self.key, text.encode("utf-8"), hashlib.sha256).hexdigest()

    def signed_url(self, name, method, seconds=600):
        """A URL that lets `method` ("PUT" or "GET") reach the object `name` for `seconds` from now."""
        path = PREFIX + urllib.parse.quote(name, safe="")
        expires = int(time.time()) + int(seconds)
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "https://%s:%d%s?%s" % (host, self.port, path, urllib.parse.urlencode(
            {"method": method, "expires": expires, "signature": self.signature(method, path, expires)}))

    def stored(self, name):
        """The bytes stored under `name`, or None."""
        entry = self.objects.get(name)
        return entry[0] if entry else None

    def route(self, handler, method, target, body):
        """The answer to a request of the store's paths (a route of the HTTPS service)."""
        parsed = urllib.parse.urlsplit(target)
        name = urllib.parse.unquote(parsed.path[len(PREFIX):])
        query = urllib.parse.parse_qs(parsed.query)
        signature = query.get("signature", [""])[0]
        try:
            expires = int(query.get("expires", ["0"])[0])
        except ValueError:
            expires = 0
        valid = query.get("method", [""])[0] == method and hmac.compare_digest(
            signature, self.signature(method, parsed.path, expires))
        content_type = handler.headers.get("Content-Type", "")
        if not valid or expires <= time.time():
            status, answer = 403, b"refused"
        elif method == "PUT":
            self.objects[name] = (bytes(body), content_type)
            status, answer = 200, b""
        elif method == "GET":
            stored = self.stored(name)
            status, answer = (200, stored) if stored is not None else (404, b"no such object")
        else:
            status, answer = 405, b""
        emit("object_store", method=method, name=name, status=status, length=len(body),
             sha256=hashlib.sha256(body).hexdigest(), content_type=content_type,
             expired=valid and expires <= time.time())
        return {"status": status, "body": answer, "headers": {"Content-Type": "application/octet-stream"}}
