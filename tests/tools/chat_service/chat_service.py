#!/usr/bin/python3
"""A small chat service for loopback tests: the stand-in chat library's network mode talks to it.

One JSON object a line over TCP. A request carries "id" and "op" and is answered with the same "id" and a
"code" (0 success); everything else the service sends is an event for the session's connection
({"event": ..., "data": ...}). Sessions log in with credentials:

- {"type": "org.matrix.login.jwt", "token": T}: T is "<payload>.<signature>", the payload the URL-safe
  Base64 (no padding) of {"sub": user}, the signature the hexadecimal HMAC-SHA256 of the payload text under
  the secret (--secret) the test voice server's scripted "chatlogintoken" answers are signed with;
- {"type": "m.login.password", "username": U, "password": P}: a central account of --accounts.

Rejected credentials answer code 11. Rooms, invitations, joins, messages, presence and typing are carried
between the sessions logged in; rooms live for the run. A message event is
{"room_id", "event_id", "sender", "type": "m.room.message", "body", "content"}, its content
{"msgtype": "m.text", "body"} for "send_message" and {"msgtype": "m.file", "body": description or file name,
"filename", "url", "info": {"size"}} for "send_file" ("url", "file_name", "description", "file_size"); "body"
repeats the content's. A sender that is not a member of the room, or a malformed request, is answered code 1.
"openid" answers an OpenID token of the session's user as text: {"access_token", "token_type",
"matrix_server_name": the domain, "expires_in"}.

    /usr/bin/python3 chat_service.py --port 0 --secret S --domain chat.test --max-seconds 60
    /usr/bin/python3 chat_service.py --config '{"secret": "S", "accounts": {"alice": "pw"}}' 
    /usr/bin/python3 chat_service.py token --secret S --user alice      # prints a token for alice

The first line on standard output is {"event": "listening", "port": N, "pid": P}; then one line per request
({"event": "request", "op": ..., "user": ..., "code": ...}; never a credential). SIGTERM or --max-seconds
end it.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import secrets
import signal
import sys


def sign(secret, payload):
    return hmac.new(secret.encode(), payload.encode(), hashlib.sha256).hexdigest()


def make_token(secret, user):
    payload = base64.urlsafe_b64encode(json.dumps({"sub": user}).encode()).decode().rstrip("=")
    return payload + "." + sign(secret, payload)


def token_user(secret, token):
    """The user a token names, or None when it is malformed or not signed with the secret."""
    if not isinstance(token, str) or token.count(".") != 1:
        return None
    payload, signature = token.split(".")
    if not hmac.compare_digest(sign(secret, payload), signature):
        return None
    try:
        claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
    except (ValueError, TypeError):
        return None
    user = claims.get("sub") if isinstance(claims, dict) else None
    return user if isinstance(user, str) and user else None


def out(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Service:
    def __init__(self, secret, domain, accounts):
        self.secret = secret
        self.domain = domain
        self.accounts = accounts
        self.sessions = set()
        self.rooms = {}        # room id -> {"name", "members": set, "invited": {user: inviter}, "events": []}
        self.presence = {}     # user -> presence
        self.counter = 0

    def next(self, prefix):
        self.counter += 1
        return "%s%d:%s" % (prefix, self.counter, self.domain)

    def login(self, credentials):
        if not isinstance(credentials, dict):
            return None
        kind = credentials.get("type")
        if kind == "org.matrix.login.jwt":
            user = token_user(self.secret, credentials.get("token"))
        elif kind == "m.login.password":
            name = credentials.get("username")
            user = name if name in self.accounts and self.accounts[name] == credentials.get("password") else None
        else:
            user = None
        return "@%s:%s" % (user, self.domain) if user else None

    def to_user(self, user, event):
        for session in self.sessions:
            if session.user == user:
                session.send(event)

    def to_members(self, room, event, but=None):
        for member in room["members"]:
            if member != but:
                self.to_user(member, event)

    def room_view(self, room_id, room):
        return {"room_id": room_id, "name": room["name"], "members": sorted(room["members"])}

    def post(self, room_id, room, user, content):
        """Keeps a message event in the room and relays it to the members (the sender too, as its echo)."""
        event = {"room_id": room_id, "event_id": self.next("$event"), "sender": user, "type": "m.room.message",
                 "body": content["body"], "content": content}
        room["events"].append(event)
        self.to_members(room, {"event": "room_event", "data": event, "value": 0, "text": room_id})
        return {"code": 0, "text": event["event_id"], "number": 0}

    def handle(self, session, request):
        op = request.get("op")
        if op == "login":
            user = self.login(request.get("credentials"))
            if not user:
                return {"code": 11}
            session.user = user
            self.presence[user] = request.get("presence") or "online"
            return {"code": 0, "home_server": self.domain, "user_id": user}
        user = session.user
        if not user:
            return {"code": 1}
        if op == "start":
            session.send({"event": "initial_sync_done", "value": 1})
            return {"code": 0}
        if op == "openid":
            # What a service the user turns to (a voice server's file side) takes as proof of the chat login.
            return {"code": 0, "text": json.dumps({"access_token": secrets.token_urlsafe(18), "token_type": "Bearer",
                                                   "matrix_server_name": self.domain, "expires_in": 3600})}
        room_id = request.get("room_id")
        room = self.rooms.get(room_id)
        if op == "create_room":
            try:
                params = json.loads(request.get("params") or "{}")
            except ValueError:
                params = {}
            new_id = self.next("!room")
            self.rooms[new_id] = {"name": params.get("name", "") if isinstance(params, dict) else "",
                                  "members": {user}, "invited": {}, "events": []}
            session.send({"event": "room_created", "data": self.room_view(new_id, self.rooms[new_id])})
            return {"code": 0, "text": json.dumps({"room_id": new_id})}
        if op == "get_rooms":
            rooms = [self.room_view(i, r) for i, r in self.rooms.items() if user in r["members"]]
            return {"code": 0, "text": json.dumps(rooms)}
        if op == "get_invites":
            invites = [{"room_id": i, "inviter": r["invited"][user]} for i, r in self.rooms.items() if user in r["invited"]]
            return {"code": 0, "text": json.dumps(invites)}
        if op == "get_ignored_users":
            return {"code": 0, "text": "[]"}
        if op == "presence":
            self.presence[user] = request.get("presence", "")
            seen = set()
            for r in self.rooms.values():
                if user in r["members"]:
                    seen |= r["members"]
            for other in seen - {user}:
                self.to_user(other, {"event": "presence", "user": user, "presence": self.presence[user]})
            return {"code": 0}
        if room is None:
            return {"code": 1}
        if op == "invite":
            invitee = request.get("user_id")
            if user not in room["members"] or not isinstance(invitee, str):
                return {"code": 1}
            room["invited"][invitee] = user
            self.to_user(invitee, {"event": "invited", "data": {"room_id": room_id, "inviter": user, "name": room["name"]}})
            return {"code": 0}
        if op == "join":
            if user not in room["members"] and user not in room["invited"]:
                return {"code": 1}
            room["invited"].pop(user, None)
            room["members"].add(user)
            self.to_members(room, {"event": "room_updated", "data": self.room_view(room_id, room)})
            return {"code": 0}
        if user not in room["members"]:
            return {"code": 1}
        if op == "send_message":
            body = request.get("body", "")
            if not isinstance(body, str):
                return {"code": 1}
            return self.post(room_id, room, user, {"msgtype": "m.text", "body": body})
        if op == "send_file":
            url, name, size = request.get("url"), request.get("file_name"), request.get("file_size")
            description = request.get("description", "")
            if not (isinstance(url, str) and url and isinstance(name, str) and isinstance(description, str)
                    and isinstance(size, int) and not isinstance(size, bool) and size >= 0):
                return {"code": 1}
            # A caption, when given, is the message's text; the name travels beside it.
            return self.post(room_id, room, user, {"msgtype": "m.file", "body": description or name,
                                                   "filename": name, "url": url, "info": {"size": size}})
        if op == "typing":
            self.to_members(room, {"event": "typing", "data": {"room_id": room_id, "user_id": user,
                                                               "typing": bool(request.get("typing"))}}, but=user)
            return {"code": 0}
        if op == "get_last_room_events":
            return {"code": 0, "text": json.dumps(room["events"][-20:])}
        return {"code": 1}


class Session:
    def __init__(self, writer):
        self.writer = writer
        self.user = None

    def send(self, message):
        try:
            self.writer.write((json.dumps(message) + "\n").encode())
        except (ConnectionError, RuntimeError):
            pass


async def serve(service, reader, writer):
    session = Session(writer)
    service.sessions.add(session)
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                request = json.loads(line)
            except ValueError:
                continue
            if not isinstance(request, dict):
                continue
            reply = service.handle(session, request)
            out({"event": "request", "op": request.get("op"), "user": session.user, "code": reply.get("code")})
            reply["id"] = request.get("id")
            session.send(reply)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        service.sessions.discard(session)
        writer.close()


async def main(arguments):
    service = Service(arguments.secret, arguments.domain, json.loads(arguments.accounts))
    server = await asyncio.start_server(lambda r, w: serve(service, r, w), arguments.host, arguments.port)
    out({"event": "listening", "port": server.sockets[0].getsockname()[1], "pid": os.getpid()})
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), arguments.max_seconds)
        out({"event": "exit", "reason": "signal"})
    except asyncio.TimeoutError:
        out({"event": "exit", "reason": "max-seconds"})
    server.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "token":
        parser = argparse.ArgumentParser()
        parser.add_argument("--secret", required=True)
        parser.add_argument("--user", required=True)
        a = parser.parse_args(sys.argv[2:])
        print(make_token(a.secret, a.user))
        sys.exit(0)
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--secret")
    parser.add_argument("--domain", default="chat.test")
    parser.add_argument("--accounts", default="{}", help='central accounts: {"user": "password"}')
    parser.add_argument("--config", help='the same as JSON: {"secret", "domain", "accounts", "host", "port"}')
    parser.add_argument("--max-seconds", type=float, default=120)
    arguments = parser.parse_args()
    if arguments.config:
        config = json.loads(arguments.config)
        for key in ("secret", "domain", "host", "port"):
            if key in config:
                setattr(arguments, key, config[key])
        if "accounts" in config:
            arguments.accounts = json.dumps(config["accounts"])
    if not arguments.secret:
        parser.error("a secret is needed (--secret or the config's)")
    asyncio.run(main(arguments))
