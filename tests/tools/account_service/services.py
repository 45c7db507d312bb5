"""The services of the fake account service, one object per service path. Each answers its RPC methods by
name (rpc) and, where the service has one, its plain HTTPS side (http). Later services join make_services."""

import base64
import json
import time
import uuid

from google.protobuf import json_format

from json_tool import emit

import identity_service
import user_requests
import totp

import synchronization_common_pb2 as sync_pb
import myvelmora_vlchat_pb2 as chat_pb
import myvelmora_common_pb2 as common_pb
import myvelmora_user_pb2 as user_pb
import myvelmora_user_management_pb2 as management_pb
import myvelmora_login_pb2 as login_pb


UNVERSIONED = (7, 8)


class Service:
    def __init__(self, owner, path):
        self.owner = owner
        self.path = path

    def rpc(self, method, request_bytes):
        handler = getattr(self, "rpc_" + method, None)
        if handler is None:
            emit("unknown_method", path=self.path, method=method)
            return None
        return handler(request_bytes)

    def http(self, handler, body):
        return None


class Synchronization_Service(Service):
    """The item sync: per account and class the items, their versions and the global version. A listing is in
    sync when it names the current global version and every class version it carries is current; otherwise the
    reply holds every class whose version differs, with all its items (classes the service never stored are
    marked not_in_db). An upload whose global version is not current collides; one that brings an item id already
    used by another account (other than the account's settings, whose id is fixed) is over the limit; otherwise it
    is applied and the global version renewed."""

    def request_session(self, request_bytes):
        """The session a request carries; empty when it does not parse."""
        request = sync_pb.Sync_Request_ItemClasses()
        try:
            request.ParseFromString(request_bytes)
        except Exception:
            return ""
        return request.session

    def open_request(self, method, request_bytes):
        """The parsed request, a reply and the request's account; the reply already says the session expired
        when there is no account."""
        request = sync_pb.Sync_Request_ItemClasses()
        request.ParseFromString(request_bytes)
        reply = sync_pb.Sync_Reply_ItemClasses()
        account = self.owner.account_by_session(request.session)
        if account is not None and self.owner.take_fault(self.path, "expire_session") is not None:
            account = None
        if account is None:
            reply.status = sync_pb.ERROR_SESSION_EXPIRED
            emit("sync", method=method, account="", status=int(reply.status))
        return request, reply, account

    def rpc_requestServerItems(self, request_bytes):
        request, reply, account = self.open_request("requestServerItems", request_bytes)
        if account is None:
            return reply.SerializeToString()
        tag = self.owner.session_tag(request.session)
        listed = {int(c.itemclass): c.version for c in request.classes}
        # Group chats and contacts are listed without a class version: the global version alone tells.
        in_step = request.globalversion == account.global_version and all(
            c in account.classes and (c in UNVERSIONED or account.classes[c]["version"] == v)
            for c, v in listed.items())
        reply.globalversion = account.global_version
        sent_items = []
        if in_step:
            reply.status = sync_pb.IN_SYNC
        else:
            reply.status = sync_pb.NOT_IN_SYNC
            damage = self.owner.take_fault(self.path, "damage_blob") is not None
            for item_class in sorted(set(listed) | set(account.classes)):
                stored = account.classes.get(item_class)
                if stored is None:
                    entry = reply.classes.add()
                    entry.itemclass = item_class
                    entry.not_in_db = True
                    continue
                if item_class not in UNVERSIONED and listed.get(item_class) == stored["version"]:
                    continue
                entry = reply.classes.add()
                entry.itemclass = item_class
                entry.version = stored["version"]
                for item_uuid, item in stored["items"].items():
                    detail = entry.detail.add()
                    detail.item_uuid = item_uuid
                    detail.item_version = item["version"]
                    blob = item["blob"]
                    if damage and blob:
                        blob = bytes([blob[0] ^ 0x01]) + blob[1:]
                        damage = False
                    detail.item_blob = blob
                    sent_items.append(item_uuid)
        emit("sync", method="requestServerItems", account=account.uuid, session=tag, status=int(reply.status),
             items=sent_items)
        return reply.SerializeToString()

    def rpc_synchronizeItems(self, request_bytes):
        request, reply, account = self.open_request("synchronizeItems", request_bytes)
        if account is None:
            return reply.SerializeToString()
        tag = self.owner.session_tag(request.session)
        if request.globalversion != account.global_version:
            reply.status = sync_pb.COLLISION
            reply.globalversion = account.global_version
            emit("sync", method="synchronizeItems", account=account.uuid, session=tag, status=int(reply.status))
            return reply.SerializeToString()
        # The account's settings have one fixed id in every account: only other classes clash.
        others = set()
        for other in self.owner.accounts:
            if other is not account:
                for item_class, stored in other.classes.items():
                    if int(item_class) != sync_pb.CONFIG:
                        others.update(stored["items"].keys())
        for entry in request.classes:
            for detail in entry.detail:
                if not detail.item_delte_on_server and detail.item_uuid in others and entry.itemclass != sync_pb.CONFIG:
                    reply.status = sync_pb.OVERLIMIT
                    reply.globalversion = account.global_version
                    emit("sync", method="synchronizeItems", account=account.uuid, session=tag, status=int(reply.status),
                         refused=[detail.item_uuid])
                    return reply.SerializeToString()
        stored_items, deleted = [], []
        changed = False
        for entry in request.classes:
            stored = account.classes.setdefault(int(entry.itemclass), {"version": entry.version, "items": {}})
            if entry.version:
                stored["version"] = entry.version
            changed = True
            for detail in entry.detail:
                if detail.item_delte_on_server:
                    stored["items"].pop(detail.item_uuid, None)
                    deleted.append(detail.item_uuid)
                else:
                    stored["items"][detail.item_uuid] = {"version": detail.item_version, "blob": detail.item_blob}
                    stored_items.append(detail.item_uuid)
        if changed:
            account.global_version = str(uuid.uuid4())
            self.owner.note_change(account)
        reply.status = sync_pb.IN_SYNC
        reply.globalversion = account.global_version
        emit("sync", method="synchronizeItems", account=account.uuid, session=tag, status=int(reply.status),
             items=stored_items, deleted=deleted)
        return reply.SerializeToString()


class Chat_Service(Service):
    """The chat service's account creation: the credentials of the account's config."""

    def rpc_createAccount(self, request_bytes):
        request = chat_pb.AuthenticatedUser()
        request.ParseFromString(request_bytes)
        reply = chat_pb.CreateAccountResponse()
        account = self.owner.account_by_session(request.session)
        if account is None:
            reply.error_handling.return_code = chat_pb.CHATREQUESTRETURNCODE_SESSION_EXPIRED
            reply.error_handling.message = "session expired"
        else:
            reply.error_handling.return_code = chat_pb.CHATREQUESTRETURNCODE_SUCCESS
            reply.chat_credentials.domain = account.chat.get("domain", "")
            reply.chat_credentials.username = account.chat.get("username", "")
            reply.chat_credentials.password = account.chat.get("password", "")
        emit("chat", method="createAccount", account=account.uuid if account else "",
             return_code=int(reply.error_handling.return_code))
        return reply.SerializeToString()


def fill_login_session(session, account, new_session, otp_renewal_token="", device_id="", hide_key=False,
                       renewal_token=""):
    """A successful LoginSession of `account` (the protobuf message)."""
    session.error = common_pb.ERROR_LOGIN_OK
    session.session = new_session
    session.uuid = account.uuid
    if not hide_key:
        session.key = account.key
    session.username = account.username
    session.push_token = account.push_token
    for item_class in range(9):
        limit = session.limits.add()
        limit.limitID = item_class
        limit.value = account.limits.get(item_class, 100)
    session.alternative_login_info.otp_renewal_token = otp_renewal_token
    session.alternative_login_info.device_id = device_id
    session.alternative_login_info.renewal_token = renewal_token
    identity_service.fill_login_identity(session, account)
    identity_service.fill_login_avatar(session, account)


class Login_Service(Service):
    """Sessions: the check of a session, its deletion, and the logins with a renewal token and with an
    authentication token (each gives the account a new session, so the one before stops working). An account
    has one session at a time. Authentication tokens are asked for with the account's e-mail and login key,
    listed, and expired (all of them, or the listed ids); a login with one hands out a renewal token bound to it,
    and expiring the token ends that renewal token too."""

    def signed_in(self, email, login_key):
        account = self.owner.account_by_email(email)
        if account is None or not account.login_key or account.login_key != login_key:
            return None
        return account

    def rpc_requestAuthToken(self, request_bytes):
        request = common_pb.AuthTokenRequest()
        request.ParseFromString(request_bytes)
        reply = common_pb.AuthTokenReply()
        account = self.signed_in(request.email, request.password)
        if account is None:
            reply.error = common_pb.ERROR_LOGIN_FAILED
        else:
            reply.auth_token = "a-" + uuid.uuid4().hex
            account.auth_tokens[reply.auth_token] = {"id": "t-" + uuid.uuid4().hex[:8],
                                                     "creation": int(time.time()), "used": False}
            reply.error = common_pb.ERROR_LOGIN_OK
        emit("login", method="requestAuthToken", account=account.uuid if account else "", error=int(reply.error))
        return reply.SerializeToString()

    def rpc_loginWithAuthToken(self, request_bytes):
        request = common_pb.AuthTokenLogin()
        request.ParseFromString(request_bytes)
        reply = common_pb.LoginSession()
        found = None
        for account in self.owner.accounts:
            if request.auth_token in account.auth_tokens:
                found = account
        if found is None:
            reply.error = common_pb.ERROR_AUTH_TOKEN_INVALID
        else:
            found.auth_tokens[request.auth_token]["used"] = True
            renewal = "r-" + uuid.uuid4().hex
            found.renewal_tokens[renewal] = request.auth_token
            found.start_session("s-" + uuid.uuid4().hex)
            fill_login_session(reply, found, found.session, renewal_token=renewal)
        emit("login", method="loginWithAuthToken", account=found.uuid if found else "", error=int(reply.error))
        return reply.SerializeToString()

    def rpc_getAuthTokenList(self, request_bytes):
        request = login_pb.AuthTokenListRequest()
        request.ParseFromString(request_bytes)
        reply = login_pb.AuthTokenListReply()
        account = self.signed_in(request.email, request.password)
        for token in (account.auth_tokens.values() if account else []):
            entry = reply.entries.add()
            entry.id = token["id"]
            entry.creation = token["creation"]
            entry.device_description = "used" if token["used"] else ""
        emit("login", method="getAuthTokenList", account=account.uuid if account else "",
             entries=len(reply.entries))
        return reply.SerializeToString()

    def rpc_expireAuthTokenAccess(self, request_bytes):
        request = login_pb.AuthTokenExpireRequest()
        request.ParseFromString(request_bytes)
        reply = login_pb.AuthTokenExpireReply()
        account = self.signed_in(request.email, request.password)
        if account is None:
            reply.error_msg = "login failed"
        else:
            ids = set(request.id)
            ended = [t for t, v in account.auth_tokens.items() if not ids or v["id"] in ids]
            for token in ended:
                del account.auth_tokens[token]
            account.renewal_tokens = {r: a for r, a in account.renewal_tokens.items() if a not in ended}
            reply.success = True
        emit("login", method="expireAuthTokenAccess", account=account.uuid if account else "",
             success=bool(reply.success))
        return reply.SerializeToString()

    def rpc_session(self, request_bytes):
        request = common_pb.Session()
        request.ParseFromString(request_bytes)
        reply = common_pb.LoginStatus()
        account = self.owner.account_by_session(request.session)
        if account is None:
            reply.error = common_pb.ERROR_SESSION_EXPIRED
        else:
            reply.error = common_pb.ERROR_SESSION_OK
            reply.uuid = account.uuid
        emit("login", method="session", account=account.uuid if account else "", error=int(reply.error))
        return reply.SerializeToString()

    def rpc_deleteSession(self, request_bytes):
        request = common_pb.Session()
        request.ParseFromString(request_bytes)
        reply = common_pb.LoginStatus()
        account = self.owner.account_by_session(request.session)
        if account is not None:
            account.end_session(request.session)
        reply.error = common_pb.ERROR_SESSION_DELETED_OK
        emit("login", method="deleteSession", account=account.uuid if account else "", error=int(reply.error))
        return reply.SerializeToString()

    def rpc_loginWithRenewalToken(self, request_bytes):
        request = common_pb.RenewalTokenLogin()
        request.ParseFromString(request_bytes)
        reply = common_pb.LoginSession()
        found = None
        for account in self.owner.accounts:
            if request.renewal_token and account.renewal_tokens.get(request.renewal_token) == request.auth_token:
                found = account
        if found is None:
            reply.error = common_pb.ERRIR_RENEWAL_TOKEN_INVALID
        else:
            found.start_session("s-" + uuid.uuid4().hex)
            fill_login_session(reply, found, found.session, renewal_token=request.renewal_token)
        emit("login", method="loginWithRenewalToken", account=found.uuid if found else "", error=int(reply.error))
        return reply.SerializeToString()


class Web_Login(Service):
    """The JSON login of the web API: e-mail and login key, a second factor with its device id and OTP renewal
    token; a successful login gives the account a new session (the old one stops working). Faults of the path:
    "empty_object" answers a bare "{}", "lower_case_error" the failure's name in lower case, "hide_key" a reply
    without the account's key; "status" ones as for every path."""

    def http(self, handler, body):
        text = body.decode("utf-8", "replace")
        try:
            data = json.loads(text)
        except ValueError:
            return {"status": 400, "body": ""}
        if not isinstance(data, dict):
            return {"status": 400, "body": ""}
        canonical = json.dumps(data, separators=(",", ":"), sort_keys=True, ensure_ascii=False)
        headers = {k.lower(): v for k, v in handler.headers.items()}
        event = {"email": data.get("email", ""), "sorted_compact": canonical == text, "keys": sorted(data.keys()),
                 "content_type": headers.get("content-type", ""), "user_agent": headers.get("user-agent", ""),
                 "authorization": "authorization" in headers, "otp_given": bool(data.get("otp")),
                 "otp_renewal_given": bool(data.get("otpRenewalToken"))}
        basic = self.owner.basic_auth
        if basic and headers.get("authorization", "") != "Basic " + base64.b64encode(basic.encode()).decode():
            emit("json_login", result="unauthorized", **event)
            return {"status": 401, "body": ""}
        if self.owner.take_fault(self.path, "empty_object") is not None:
            emit("json_login", result="empty_object", **event)
            return {"status": 200, "body": "{}", "headers": {"Content-Type": "application/json"}}
        account = self.owner.account_by_email(data.get("email", ""))
        if account is None or not account.login_key or account.login_key != data.get("password", ""):
            name = "ERROR_LOGIN_FAILED"
            if self.owner.take_fault(self.path, "lower_case_error") is not None:
                name = name.lower()
            emit("json_login", result="failed", **event)
            return self.error(401, name)
        otp_renewal, device_id = "", data.get("deviceId", "")
        if account.otp or account.otp_secret:
            renewal = data.get("otpRenewalToken", "")
            if data.get("otp"):
                # A seeded fixed code, or a code of the secret a two-factor set-up confirmed.
                given = str(data["otp"])
                if given != account.otp and not (account.otp_secret and totp.accepts(account.otp_secret, given)):
                    emit("json_login", result="otp_invalid", **event)
                    return self.error(401, "ERROR_2FA_OTP_INVALID")
                device_id = device_id or "d-" + uuid.uuid4().hex[:12]
                otp_renewal = "o-" + uuid.uuid4().hex
                account.otp_renewal_tokens[otp_renewal] = device_id
            elif renewal and renewal in account.otp_renewal_tokens:
                otp_renewal = renewal
                device_id = account.otp_renewal_tokens[renewal]
            else:
                emit("json_login", result="otp_required", **event)
                return self.error(401, "ERROR_AUTH_REQUIRES_OTP")
        account.start_session("s-" + uuid.uuid4().hex)
        session = common_pb.LoginSession()
        fill_login_session(session, account, account.session, otp_renewal_token=otp_renewal, device_id=device_id,
                           hide_key=self.owner.take_fault(self.path, "hide_key") is not None)
        emit("json_login", result="ok", account=account.uuid, **event)
        return {"status": 200, "body": json.dumps(json_format.MessageToDict(session)),
                "headers": {"Content-Type": "application/json"}}

    @staticmethod
    def error(status, name):
        return {"status": status, "body": json.dumps({"error": name, "message": "refused"}),
                "headers": {"Content-Type": "application/json"}}


class User_Changes(Service):
    """Changes of an account on behalf of its login (the e-mail and login key of `login_old`): its login key, user
    name, ed key and backup. A first key (an ed key with its backup, dropping the identity data) while the
    account already holds an ed key is refused with ERROR_KEY_ALREADY_PRESENT (113)."""

    def rpc_addUser(self, request_bytes):
        """A new account of `login` (e-mail and login key) and `username`, without a key until its first sign-in
        sends one. A taken e-mail (in any case) or user name is refused."""
        request = user_pb.UserData()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        if self.owner.account_by_email(request.login.email) is not None:
            reply.error_code = user_pb.ERROR_EMAIL_ALREADY_TAKEN
        elif any(a.username == request.username for a in self.owner.accounts):
            reply.error_code = user_pb.ERROR_USERNAME_ALREADY_TAKEN
        else:
            self.owner.add_account({"email": request.login.email, "username": request.username,
                                    "login_key": request.login.password, "key_hex": ""})
            reply.success = True
        emit("user", method="addUser", account=self.owner.accounts[-1].uuid if reply.success else "",
             success=bool(reply.success), error_code=int(reply.error_code))
        return reply.SerializeToString()

    def rpc_updateUser(self, request_bytes):
        request = user_pb.UserData()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.owner.account_by_email(request.login_old.email)
        if account is None or not account.login_key or account.login_key != request.login_old.password:
            reply.error_code = user_pb.ERROR_LOGIN_FAILED
            emit("user", method="updateUser", account="", success=False, error_code=int(reply.error_code))
            return reply.SerializeToString()
        first_key = bool(request.key) and bool(request.backupkey) and request.delete_myvlid_data
        if first_key and account.key:
            reply.error_code = user_pb.ERROR_KEY_ALREADY_PRESENT
            emit("user", method="updateUser", account=account.uuid, success=False, error_code=int(reply.error_code))
            return reply.SerializeToString()
        changed = []
        if request.login.password and request.login.password != account.login_key:
            account.login_key = request.login.password
            changed.append("login_key")
        if request.username:
            account.username = request.username
            changed.append("username")
        if request.key:
            account.key = request.key
            changed.append("key")
        if request.backupkey:
            account.backup_key = request.backupkey
            changed.append("backup_key")
        reply.success = True
        emit("user", method="updateUser", account=account.uuid, success=True, changed=changed,
             session_given=bool(request.session))
        return reply.SerializeToString()


    def rpc_getBackupKey(self, request_bytes):
        """The account's backup of its item master key, to its login (e-mail and login key)."""
        request = user_pb.UserLogin()
        request.ParseFromString(request_bytes)
        reply = user_pb.BackupKeyData()
        account = self.owner.account_by_email(request.email)
        if account is None or not account.login_key or account.login_key != request.password:
            reply.returncode.error_code = user_pb.ERROR_LOGIN_FAILED
        elif not account.backup_key:
            reply.returncode.error_code = user_pb.ERROR_INTERNAL
        else:
            reply.returncode.success = True
            reply.backupkey = account.backup_key
        emit("user", method="getBackupKey", account=account.uuid if account else "",
             success=bool(reply.returncode.success), error_code=int(reply.returncode.error_code))
        return reply.SerializeToString()

    def rpc_resetAccount(self, request_bytes):
        """New key material of the session's account: its ed key, backup and identity key pair (the proof must
        hold and the private key come sealed; with a signer in the seed the identity is signed as
        setNewUserPublicKey signs it). The old items stay as they are."""
        import identity_service
        request = user_pb.ResetAccountRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.owner.account_by_session(request.session)
        identity = request.myvl_id
        if account is None:
            reply.error_code = user_pb.ERROR_SESSION_EXPIRED
        elif (not request.key or not request.backup_key or identity.session.session != request.session
              or not identity.encrypted_user_private_key
              or not identity_service.proof_holds(identity.user_public_key, identity.proof)):
            reply.error_code = user_pb.ERROR_MISSING_REQUIRED_FIELD
        else:
            if "signer_private_hex" in account.seed.get("identity", {}):
                identity_service.sign_new_identity(account, identity)
            account.key = request.key
            account.backup_key = request.backup_key
            reply.success = True
        emit("user", method="resetAccount", account=account.uuid if account else "", success=bool(reply.success),
             error_code=int(reply.error_code), key_hex=request.key.hex(), backup_key_hex=request.backup_key.hex(),
             user_public_key=identity.user_public_key.hex(),
             encrypted_user_private_key=identity.encrypted_user_private_key.hex())
        return reply.SerializeToString()


class Management_Service(Service):
    """New activation e-mails: counted per account; an address no account has is refused."""

    def rpc_requestNewActivation(self, request_bytes):
        request = management_pb.Activation()
        request.ParseFromString(request_bytes)
        reply = management_pb.UserManagementReturnCode()
        account = self.owner.account_by_email(request.email)
        if account is not None:
            account.activations += 1
            reply.success = True
        else:
            reply.error = "unknown e-mail address"
        emit("management", method="requestNewActivation", account=account.uuid if account else "",
             success=bool(reply.success))
        return reply.SerializeToString()


def make_services(owner, paths):
    """The services by request path (the default paths unless the config's "paths" names others)."""
    import cloud_services
    # One "user" service answers the account's own changes, its identity, and the badges and hosted servers.
    import file_service
    user = type("User_Service", (User_Changes, identity_service.Identity_Service, user_requests.User_Requests,
                                 file_service.File_Service,
                                 cloud_services.KINDS["user"]), {})
    kinds = {"synchronization": Synchronization_Service, "vlchat": Chat_Service, "authentication": Login_Service,
             "management": Management_Service, **cloud_services.KINDS, "user": user}
    services = {}
    for name, kind in kinds.items():
        path = paths.get(name, "/" + name)
        services[path] = kind(owner, path)
    web = paths.get("web_login", "/api/client/login")
    services[web] = Web_Login(owner, web)
    return services
