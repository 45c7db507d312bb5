#!/usr/bin/python3
"""Fake of the online account services for tests: the test HTTPS service answering the services' RPC paths from
a state of its own (accounts, sessions, synchronised items per account and class, versions), with fault
switches per path.

Test tooling, not part of the client. Accounts are seeded by the config and changed by the clients' requests; a
test steers the service through POST /_control (JSON). Every service call is reported as a JSON event line on
standard output (method, account, item ids; never a secret). See README.md.
"""

import hashlib
import json
import os
import sys
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "https_service"))
sys.path.insert(0, HERE)

import json_tool  # noqa: E402

# Faults that change what a service answers (taken by the service itself) rather than how it is sent.
SEMANTIC_FAULTS = ("expire_session", "damage_blob", "empty_object", "lower_case_error", "hide_key", "chat_return_code",
                   "subscription_error", "file_error")
from json_tool import emit  # noqa: E402
from https_service import Https_Service, RPC_CONTENT_TYPE  # noqa: E402

# Those of the account's own requests (user_requests.py).
SEMANTIC_FAULTS += ("drop_signed_url", "rename_signed_url", "refuse_delete", "invalid_notice_session")


def load_schemas(folder):
    """Imports the project's generated Python modules (velmcloud_pb_python) from `folder`."""
    sys.path.insert(0, folder)
    import myvelmora_synchronization_pb2  # noqa: F401
    import myvelmora_vlchat_pb2  # noqa: F401
    import synchronization_common_pb2  # noqa: F401
    import myvelmora_common_pb2  # noqa: F401


class Account:
    """One account of the service: its identity, session, limits and synchronised items."""

    def __init__(self, seed):
        self.uuid = seed.get("uuid") or str(uuid.uuid4())
        self.email = seed.get("email", "")
        # When the account came to be, in seconds since 1970: what its identities carry as their creation time.
        self.created = int(seed.get("created", time.time()))
        self.session = seed.get("session") or uuid.uuid4().hex
        # Sessions of further sign-ins (other installations of the account) that stay valid beside `session`.
        self.other_sessions = set()
        self.limits = {int(k): int(v) for k, v in seed.get("limits", {}).items()}
        self.item_master_key = bytes.fromhex(seed.get("item_master_key_hex", ""))
        self.chat = seed.get("chat", {"domain": "chat.test", "username": "u-" + self.uuid[:8],
                                      "password": uuid.uuid4().hex})
        self.seed = seed
        # The sign-in side: the login key the client must send (its "password"), the user name, the ed key
        # (bytes), the push token, the second factor's code and the OTP renewal tokens it gave (token -> device).
        self.login_key = seed.get("login_key", "")
        self.username = seed.get("username", "user")
        self.key = bytes.fromhex(seed.get("key_hex", ""))
        self.backup_key = b""
        self.activations = 0  # activation e-mails asked for
        self.push_token = seed.get("push_token", "push-" + self.uuid[:8])
        self.otp = seed.get("otp", "")
        # The second factor a set-up made (Base32 secret of its codes), and one waiting for its confirmation.
        self.otp_secret = ""
        self.pending_otp_secret = ""
        self.otp_renewal_tokens = {}
        # The renewal tokens the renewal-token login accepts, each with the auth token it must come with.
        self.renewal_tokens = dict(seed.get("renewal_tokens", {}))
        self.auth_tokens = {}  # token -> its id, creation time and whether a login used it
        # The item sync: the global version and per class {"version", "items": {uuid: {"version", "blob"}}}.
        self.global_version = str(uuid.uuid4())
        self.classes = {}

    def state(self):
        return {"uuid": self.uuid, "global_version": self.global_version, "key_hex": self.key.hex(),
                "backup_key_hex": self.backup_key.hex(), "email": self.email, "username": self.username,
                "auth_tokens": len(self.auth_tokens), "issued_auth_tokens": sorted(self.auth_tokens),
                "renewal_tokens": len(self.renewal_tokens), "issued_renewal_tokens": sorted(self.renewal_tokens),
                "otp_renewal_tokens": sorted(self.otp_renewal_tokens),
                "sessions": sorted(({self.session} | self.other_sessions) - {""}),
                "otp_secret": self.otp_secret, "pending_otp_secret": self.pending_otp_secret,
                "classes": {str(c): {"version": v["version"],
                                     "items": {i: d["version"] for i, d in v["items"].items()}}
                            for c, v in self.classes.items()}}

    def start_session(self, session):
        """A sign-in's new session; the sessions of the account's other sign-ins stay valid."""
        if self.session:
            self.other_sessions.add(self.session)
        self.session = session

    def end_session(self, session):
        self.other_sessions.discard(session)
        if self.session == session:
            self.session = ""

    def holds_session(self, session):
        return bool(session) and (session == self.session or session in self.other_sessions)


class Account_Service(Https_Service):
    keep_bodies = True

    def __init__(self, config):
        super().__init__(config)
        load_schemas(config["pb_dir"])
        self.state_lock = threading.Lock()
        self.accounts = [Account(seed) for seed in config.get("accounts", [])]
        # Faults per path, used in order: each {"fault": {...}, "count": N}.
        self.faults = {}
        # Answers held back until a control "release" of their name.
        self.holds = {}
        # Sessions whose requests wait, before they are processed, until the named hold is released.
        self.session_holds = {}
        # Session -> its number in the sync events (see session_tag).
        self.session_tags = {}
        for path, faults in config.get("faults", {}).items():
            self.faults[path] = list(faults)
        # "user:password" the JSON login requires as Basic authentication; empty: none.
        self.basic_auth = config.get("basic_auth", "")
        # A file that gets a line whenever an account's synchronised items change (the push service's cue).
        self.changes_file = config.get("changes_file", "")
        import services
        self.services = services.make_services(self, config.get("paths", {}))
        import object_store
        self.object_store = object_store.Object_Store(config.get("host", "127.0.0.1"))
        self.object_store.port = self.server.server_address[1]

    # ---- state shared by the service modules ----------------------------------------------------------------

    def note_change(self, account):
        """Tells the changes file (when configured) that the account's items changed: one line, its uuid."""
        if self.changes_file:
            with open(self.changes_file, "a") as changes:
                changes.write(account.uuid + "\n")

    def session_tag(self, session):
        """A session's number in the order the service first met it: the sync events tell installations apart
        without the session itself."""
        if not session:
            return 0
        return self.session_tags.setdefault(session, len(self.session_tags) + 1)

    def account_by_session(self, session):
        for account in self.accounts:
            if account.holds_session(session):
                return account
        return None

    def add_account(self, seed):
        account = Account(seed)
        self.accounts.append(account)
        return account

    def account_by_email(self, email):
        """The account whose e-mail address is `email` in any letter case."""
        for account in self.accounts:
            if email and account.email.lower() == email.lower():
                return account
        return None

    def account_by_uuid(self, account_uuid):
        for account in self.accounts:
            if account.uuid == account_uuid:
                return account
        return None

    def take_fault(self, path, kind=None):
        """The next fault switched on for `path` (of `kind` when given: a key its fault holds), consumed."""
        queue = self.faults.get(path, [])
        for index, entry in enumerate(queue):
            fault = entry.get("fault", {})
            if kind is not None and kind not in fault:
                continue
            if kind is None and any(k in fault for k in SEMANTIC_FAULTS):
                continue
            count = int(entry.get("count", 1))
            if count <= 1:
                del queue[index]
            else:
                entry["count"] = count - 1
            return fault
        return None

    # ---- the HTTPS side ---------------------------------------------------------------------------------------

    def dynamic_route(self, handler, method, path, body):
        if path == "/_control" and method == "POST":
            return self.control(json.loads(body.decode("utf-8") or "{}"))
        if path.startswith("/objects/"):
            with self.state_lock:
                # Faults of the store are switched on for "/objects" as a whole (e.g. {"status": 201}).
                fault = self.take_fault("/objects")
                if fault is not None and "status" in fault and int(fault["status"]) != 200:
                    return dict(fault)
                route = self.object_store.route(handler, method, path, body)
            if fault is not None:
                route.update(fault)
            return route
        service = self.services.get(path)
        # RPCs and the plain HTTPS side are POSTs; a service with a `get` (the badge catalogue) answers GETs too.
        if service is None or (method != "POST" and not (method == "GET" and hasattr(service, "get"))):
            return None
        self.wait_for_session_hold(service, handler, path, body)
        with self.state_lock:
            fault = self.take_fault(path)
            if fault is not None and "status" in fault and int(fault["status"]) != 200:
                # An HTTP failure in place of the answer (429, 502, 500 with its page, ...).
                return dict(fault)
            content_type = handler.headers.get("Content-Type", "")
            if method == "GET":
                reply = service.get(handler)
            elif content_type == RPC_CONTENT_TYPE:
                name_length = body[0] if body else 0
                rpc = body[1:1 + name_length].decode("latin-1")
                reply = service.rpc(rpc, body[1 + name_length:])
            else:
                reply = service.http(handler, body)
        if fault is not None and "hold" in fault:
            # The answer is computed now and sent once the test releases it.
            released = self.hold_event(fault["hold"])
            emit("held", path=path, name=fault["hold"])
            released.wait(min(float(fault.get("hold_seconds", 60)), 300))
            fault = {k: v for k, v in fault.items() if k not in ("hold", "hold_seconds")}
        if reply is None:
            return {"status": 404, "body": ""}
        if isinstance(reply, dict):
            route = reply
        else:
            route = {"status": 200, "body": reply, "headers": {"Content-Type": "application/octet-stream"}}
        if fault is not None:
            merged = dict(route)
            merged.update(fault)  # drip, close_after, ... applied to the real answer
            return merged
        return route

    def wait_for_session_hold(self, service, handler, path, body):
        """A request of a held session waits here, unprocessed, until its hold is released (60 s at most); the
        hold then ends for that session."""
        with self.state_lock:
            if not self.session_holds:
                return
            holds = dict(self.session_holds)
        session_of = getattr(service, "request_session", None)
        if session_of is None or handler.headers.get("Content-Type", "") != RPC_CONTENT_TYPE or not body:
            return
        name = holds.get(session_of(body[1 + body[0]:]))
        if name is None:
            return
        released = self.hold_event(name)
        emit("held", path=path, name=name)
        released.wait(60)
        with self.state_lock:
            self.session_holds = {s: n for s, n in self.session_holds.items() if n != name}

    def hold_event(self, name):
        with self.state_lock:
            return self.holds.setdefault(name, threading.Event())

    def control(self, command):
        op = command.get("op")
        with self.state_lock:
            if op == "fault":
                self.faults.setdefault(command["path"], []).append(
                    {"fault": command["fault"], "count": int(command.get("count", 1))})
                answer = {"ok": True}
            elif op == "hold_session":
                # The latest sign-in of the account: its session's requests wait until NAME is released.
                account = self.account_by_uuid(command["uuid"])
                if account is None or not account.session:
                    answer = {"ok": False}
                else:
                    self.session_holds[account.session] = command["name"]
                    answer = {"ok": True}
            elif op == "release":
                self.holds.setdefault(command["name"], threading.Event()).set()
                answer = {"ok": True}
            elif op == "seed_item":
                account = self.account_by_uuid(command["uuid"])
                stored = account.classes.setdefault(int(command["class"]),
                                                    {"version": str(uuid.uuid4()), "items": {}})
                stored["items"][command["item_uuid"]] = {"version": command.get("version", str(uuid.uuid4())),
                                                         "blob": bytes.fromhex(command.get("blob_hex", ""))}
                if "class_version" in command:
                    stored["version"] = command["class_version"]
                account.global_version = str(uuid.uuid4())
                answer = {"ok": True}
            elif op == "totp_code":
                import totp
                answer = {"code": totp.code(command["secret"])}
            elif op == "basic_auth":
                self.basic_auth = command.get("value", "")
                answer = {"ok": True}
            elif op == "mark":
                # A test reads the events up to this one: every event told before this request is ahead of it.
                emit("mark", id=command.get("id"))
                return {"status": 200, "body": json.dumps({"ok": True}), "headers": {"Content-Type": "application/json"},
                        "unreported": True}
            elif op == "clear_faults":
                self.faults = {}
                answer = {"ok": True}
            elif op == "state":
                answer = {"accounts": [a.state() for a in self.accounts]}
            elif op == "items":
                # The stored items of one class of an account as uploaded (version, blob), for a test that opens them.
                account = self.account_by_uuid(command["uuid"])
                stored = account.classes.get(int(command["class"]), {"items": {}}) if account else {"items": {}}
                answer = {"items": {i: {"version": d["version"], "blob_hex": d["blob"].hex()}
                                    for i, d in stored["items"].items()}}
            elif op == "object":
                stored = self.object_store.stored(command["name"])
                answer = {"found": stored is not None, "length": len(stored or b""),
                          "sha256": hashlib.sha256(stored or b"").hexdigest(), "hex": (stored or b"")[:4096].hex()}
            elif op == "signed_url":
                answer = {"url": self.object_store.signed_url(command["name"], command.get("method", "PUT"),
                                                              int(command.get("seconds", 600)))}
            elif op == "account":
                account = self.account_by_uuid(command.get("uuid", ""))
                if account is None:
                    account = Account(command)
                    self.accounts.append(account)
                for key in ("session", "email", "login_key", "otp", "username", "renewal_tokens", "push_token"):
                    if key in command:
                        setattr(account, key, command[key])
                if "key_hex" in command:
                    account.key = bytes.fromhex(command["key_hex"])
                if "backup_key_hex" in command:
                    account.backup_key = bytes.fromhex(command["backup_key_hex"])
                for key in ("identity", "contact_avatars", "integrations", "user_avatar_hex", "user_cert_hex", "otp_qr_code"):
                    if key in command:
                        account.seed[key] = command[key]
                if "badges" in command:
                    account.badges = list(command["badges"])
                if "identity_record_hex" in command:
                    account.identity_record = bytes.fromhex(command["identity_record_hex"])
                answer = {"ok": True, "uuid": account.uuid, "session": account.session}
            else:
                answer = {"ok": False, "error": "unknown op"}
        emit("control", op=op)
        return {"status": 200, "body": json.dumps(answer), "headers": {"Content-Type": "application/json"}}


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Account_Service, argv)


if __name__ == "__main__":
    sys.exit(main())
