"""The cloud services of the fake account service beside the sync and the sign-in: the add-on downloads and
the user's badges and integrations, and the chat requests beside the chat account creation. make_services in services.py adds the KINDS of this module by their default paths."""

import base64
import hashlib
import os
import sys
import time
import uuid

from json_tool import emit

import global_badge_list_pb2 as badge_list_pb
import myvelmora_addon_pb2 as addon_pb
import myvelmora_integration_common_pb2 as integration_common_pb
import myvelmora_integration_user_pb2 as integration_pb
import myvelmora_messenger_connector_client_pb2 as connector_pb
import myvelmora_user_pb2 as user_pb
import myvelmora_vlchat_pb2 as chat_pb

from services import Chat_Service, Service

# The key chains and Ed25519 signing of the test voice server sign the chat identifier tokens too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "voice_server"))
from vserver import handshake  # noqa: E402


# The add-on catalogue: id -> (current version, {platform: (file URL, size, SHA-1)}, related add-ons).
ADDONS = {
    "7c1f0e2a-style-dark": (5, {addon_pb.LINUX_X86_64: ("https://addons.test/style-dark-5.zip", 4096,
                                                        "3f786850e387550fdab836ed7e6dc881de23001b")},
                            ["7c1f0e2a-sounds-soft"]),
    "7c1f0e2a-sounds-soft": (2, {addon_pb.WINDOWS_X86_64: ("https://addons.test/sounds-soft-2.zip", 81920,
                                                           "89e6c98d92887913cadf06b2adb97f26cde4849b")}, []),
}
HOST_URL = "https://addons.test"


class Addon_Service(Service):
    """requestDownload: the catalogue's entry for the add-on and platform. UPDATE with the file when the client
    has an older version, UPTODATE when it has the current one, ADDON_NOT_FOUND and PLATFORM_NOT_FOUND
    otherwise. A request that names no add-on gets an empty reply."""

    def rpc_requestDownload(self, request_bytes):
        request = addon_pb.GetDownload()
        request.ParseFromString(request_bytes)
        reply = addon_pb.Download()
        if request.addonUUID:
            entry = ADDONS.get(request.addonUUID)
            if entry is None:
                reply.returnCode = addon_pb.ADDON_NOT_FOUND
            else:
                version, files, related = entry
                reply.hostUrl = HOST_URL
                reply.addonList.extend(related)
                if request.platform not in files:
                    reply.returnCode = addon_pb.PLATFORM_NOT_FOUND
                elif request.currentVersion >= version:
                    reply.returnCode = addon_pb.UPTODATE
                    reply.currentVersion = version
                else:
                    url, size, sha1 = files[request.platform]
                    reply.returnCode = addon_pb.UPDATE
                    reply.currentVersion = version
                    reply.downloadInfo.url = url
                    reply.downloadInfo.size = size
                    reply.downloadInfo.sha1 = sha1
        emit("addon", method="requestDownload", addon=request.addonUUID, platform=int(request.platform),
             return_code=int(reply.returnCode))
        return reply.SerializeToString()


class Provisioning:
    """The hosted voice servers of UserAccountService, per account a table uuid -> VoiceServerPayload. Spawning
    beyond the account's "server_quota" (seed, default 2) answers ERROR_QUOTA_EXCEEDED; an unknown server uuid
    the matching *_FAILED code; the seed's "provisioning_error" (a number) answers that code to every request of
    the account (e.g. 130, ERROR_VOICE_SERVER_TOO_MANY_REQUESTS). A session that is no account's is
    ERROR_SESSION_EXPIRED. Locations: an empty IP address gets locations with success false."""

    LOCATIONS = (("eu-central", ["198.51.100.10:9987", "198.51.100.11:9987"], 12, 40, 80, 2),
                 ("us-east", ["203.0.113.20:9987"], 3, 10, 20, 1))

    def servers_of(self, account):
        if not hasattr(account, "servers"):
            account.servers = {}
        return account.servers

    def provisioning_check(self, account, return_code):
        """The error the request gets before its own work; 0 when none."""
        if account is None:
            return_code.error_code = user_pb.ERROR_SESSION_EXPIRED
        elif account.seed.get("provisioning_error"):
            return_code.error_code = int(account.seed["provisioning_error"])
        return return_code.error_code

    def provisioning_event(self, method, account, return_code):
        emit("provisioning", method=method, account=account.uuid if account else "",
             error_code=int(return_code.error_code))

    def rpc_requestVoiceServer(self, request_bytes):
        request = user_pb.VoiceServerRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.VoiceServerResponse()
        account = self.owner.account_by_session(request.session)
        if not self.provisioning_check(account, reply.return_code):
            servers = self.servers_of(account)
            if len(servers) >= int(account.seed.get("server_quota", 2)):
                reply.return_code.error_code = user_pb.ERROR_QUOTA_EXCEEDED
            else:
                payload = reply.payload
                payload.virtualserver_uuid = str(uuid.uuid4())
                payload.virtualserver_unique_identifier = base64.b64encode(os.urandom(20)).decode()
                payload.virtualserver_name = request.payload.virtualserver_name
                payload.virtualserver_maxclients = request.payload.virtualserver_maxclients
                payload.virtualserver_location = request.payload.virtualserver_location
                payload.virtualserver_welcomemessage = "Welcome"
                payload.virtualserver_password = "pw-" + payload.virtualserver_uuid[:6]
                payload.virtualserver_hostname = "vs%d.hosted.test" % (len(servers) + 1)
                payload.virtualserver_port = 9987
                payload.virtualserver_token = "t-" + uuid.uuid4().hex
                payload.virtualserver_status = "online"
                reply.return_code.success = True
                servers[payload.virtualserver_uuid] = payload
        self.provisioning_event("requestVoiceServer", account, reply.return_code)
        return reply.SerializeToString()

    def server_action(self, method, request_bytes, failed, change=None):
        request = user_pb.VoiceServerRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.VoiceServerResponse()
        account = self.owner.account_by_session(request.session)
        if not self.provisioning_check(account, reply.return_code):
            server = self.servers_of(account).get(request.payload.virtualserver_uuid)
            if server is None:
                reply.return_code.error_code = failed
            else:
                if change is not None:
                    server.virtualserver_status = change
                reply.payload.CopyFrom(server)
                reply.return_code.success = True
        self.provisioning_event(method, account, reply.return_code)
        return reply.SerializeToString()

    def rpc_startVoiceServer(self, request_bytes):
        return self.server_action("startVoiceServer", request_bytes, user_pb.ERROR_VOICE_SERVER_START_FAILED,
                                  "online")

    def rpc_stopVoiceServer(self, request_bytes):
        return self.server_action("stopVoiceServer", request_bytes, user_pb.ERROR_VOICE_SERVER_STOP_FAILED,
                                  "offline")

    def rpc_readVoiceServerStatus(self, request_bytes):
        return self.server_action("readVoiceServerStatus", request_bytes, user_pb.ERROR_VOICE_SERVER_READ_FAILED)

    def rpc_deleteSpawnedVoiceServer(self, request_bytes):
        request = user_pb.VoiceServerRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.owner.account_by_session(request.session)
        if not self.provisioning_check(account, reply):
            if self.servers_of(account).pop(request.payload.virtualserver_uuid, None) is None:
                reply.error_code = user_pb.ERROR_VOICE_SERVER_DELETE_FAILED
            # success stays false: the client reads the error code alone
        self.provisioning_event("deleteSpawnedVoiceServer", account, reply)
        return reply.SerializeToString()

    def rpc_listSpawnedVoiceServer(self, request_bytes):
        request = user_pb.Session()
        request.ParseFromString(request_bytes)
        reply = user_pb.SpawnedVoiceServerListResponse()
        account = self.owner.account_by_session(request.session)
        if not self.provisioning_check(account, reply.return_code):
            for server in self.servers_of(account).values():
                reply.payload.add().CopyFrom(server)
            reply.return_code.success = True
        self.provisioning_event("listSpawnedVoiceServer", account, reply.return_code)
        return reply.SerializeToString()

    def rpc_requestVoiceServerLocation(self, request_bytes):
        request = user_pb.SpawnVoiceServerLocationRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.SpawnVoiceServerLocationResponse()
        account = self.owner.account_by_session(request.session)
        if not self.provisioning_check(account, reply.return_code):
            for status, addresses, clients, slots, channels, used in self.LOCATIONS:
                entry = reply.possible_location.add()
                entry.address.extend(addresses)
                entry.status = status
                entry.connected_clients = clients
                entry.used_slots = slots
                entry.used_channels = channels
                entry.used_server = used
            reply.return_code.success = bool(request.ip_address)
        self.provisioning_event("requestVoiceServerLocation", account, reply.return_code)
        return reply.SerializeToString()


# Badge codes: code -> the badge it gives (uuid, name).
BADGE_CODES = {
    "VELM-2027-FOUNDER": ("5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f", "Founder"),
    "VELM-2027-TESTER": ("a1b2c3d4-0000-4000-8000-00000000beta", "Tester"),
}

# The badge catalogue, in list order: uuid, name, description. The codes' badges and two that only a seed's
# "badges" give.
BADGE_CATALOGUE = (
    ("5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f", "Founder", "Was there when it began"),
    ("a1b2c3d4-0000-4000-8000-00000000beta", "Tester", "Tried the new versions first"),
    ("c0ffee00-1111-4222-8333-444455556666", "Night Owl", "Talks when others sleep"),
    ("b16b00b5-aaaa-4bbb-8ccc-dddddddddddd", "Translator", "Brought the client to another language"),
)
BADGE_LIST_VERSION = 3
BADGE_LIST_UPDATED = 1800000000
BADGE_IMAGES = "https://badges.example.test/"
BADGE_LIST_MAX_AGE = 3600


class Badge_List_Service(Service):
    """GET of its path (/badges): the badge catalogue as a serialised BadgeList (BADGE_LIST_VERSION,
    BADGE_LIST_UPDATED, the badges of BADGE_CATALOGUE, each with its image address BADGE_IMAGES + uuid) and the
    Cache-Control max-age the client keeps it for. Event `badge_list` (`badges`)."""

    def get(self, handler):
        reply = badge_list_pb.BadgeList(version=BADGE_LIST_VERSION, updated=BADGE_LIST_UPDATED)
        for index, (badge_uuid, name, description) in enumerate(BADGE_CATALOGUE):
            reply.badges.add(uuid=badge_uuid, name=name, description=description, url=BADGE_IMAGES + badge_uuid,
                             created=BADGE_LIST_UPDATED - 1000 + index, version=1)
        emit("badge_list", badges=len(reply.badges))
        return {"status": 200, "body": reply.SerializeToString(),
                "headers": {"Content-Type": "application/octet-stream",
                            "Cache-Control": "public, max-age=%d" % BADGE_LIST_MAX_AGE}}


class User_Service(Provisioning, Service):
    """The badges and (through Provisioning) the hosted voice servers of UserAccountService. getSignedBadges
    lists the account's badges (those of its seed's "badges", a list of uuids, and those it redeemed, received a
    second apart in that order), each signed with a digest of the badge and the account.
    redeemBadgeCode: a session that is no account's is ERROR_SESSION_EXPIRED, an unknown code
    ERROR_CODE_INVALID, an account without a user name ERROR_USERNAME_INVALID, a badge the account holds
    ERROR_BADGE_ALREADY_PRESENT; otherwise the badge is added and its uuid answered."""

    def badges_of(self, account):
        if not hasattr(account, "badges"):
            account.badges = list(account.seed.get("badges", []))
        return account.badges

    def rpc_getSignedBadges(self, request_bytes):
        request = user_pb.Session()
        request.ParseFromString(request_bytes)
        reply = user_pb.UserBadgesSignedResponse()
        account = self.owner.account_by_session(request.session)
        if account is None:
            reply.error_code = user_pb.ERROR_SESSION_EXPIRED
        else:
            for index, badge_uuid in enumerate(self.badges_of(account)):
                signed = reply.list.badges.add()
                signed.badge.uuid = badge_uuid
                signed.badge.received = 1800000000 + index
                signed.sign = hashlib.sha256((account.uuid + badge_uuid).encode()).digest()
                signed.sign_timestamp = int(time.time())
        emit("badges", method="getSignedBadges", account=account.uuid if account else "",
             badges=len(reply.list.badges), error_code=int(reply.error_code))
        return reply.SerializeToString()

    def rpc_redeemBadgeCode(self, request_bytes):
        request = user_pb.BadgeCode()
        request.ParseFromString(request_bytes)
        reply = user_pb.RedeemBadgeCodeResponse()
        account = self.owner.account_by_session(request.session)
        badge = BADGE_CODES.get(request.code)
        if account is None:
            reply.error_code = user_pb.ERROR_SESSION_EXPIRED
        elif badge is None:
            reply.error_code = user_pb.ERROR_CODE_INVALID
        elif not account.username:
            reply.error_code = user_pb.ERROR_USERNAME_INVALID
        elif badge[0] in self.badges_of(account):
            reply.error_code = user_pb.ERROR_BADGE_ALREADY_PRESENT
            reply.badge_uuid = badge[0]
        else:
            self.badges_of(account).append(badge[0])
            reply.success = True
            reply.badge_uuid = badge[0]
        if not reply.success:
            reply.error = user_pb.ErrorReturnCode.Name(reply.error_code)
        emit("badges", method="redeemBadgeCode", account=account.uuid if account else "",
             success=reply.success, error_code=int(reply.error_code))
        return reply.SerializeToString()


class Integration_Service(Service):
    """IntegrationUserService. Per account its integrations (the seed's "integrations": a list of {"id_hex",
    "type", "text"}, bound), changed by bind and unbind. A session that is no account's answers
    INTEGRATION_ERROR_SESSION_EXPIRED everywhere; binding without an integration id INVALID_INTEGRATION_ID;
    unbinding one that is not bound INVALID_INTEGRATION. The subscription answer lists the asked integrations the
    account has bound (special information "subscriber"), with seconds_to_wait 0 and a signature that is a digest
    of the list (no certificate: checking it is the client's integration service's job). A "subscription_error"
    fault of the path answers that error (with the fault's "seconds_to_wait", 0 when absent) beside the list."""

    def integrations_of(self, account):
        if not hasattr(account, "integrations"):
            account.integrations = {}
            for entry in account.seed.get("integrations", []):
                account.integrations[bytes.fromhex(entry["id_hex"])] = (int(entry.get("type", 1)),
                                                                        entry.get("text", ""))
        return account.integrations

    def open_request(self, message, request_bytes, session_field="session"):
        request = message()
        request.ParseFromString(request_bytes)
        return request, self.owner.account_by_session(getattr(request, session_field))

    def finish(self, method, account, reply):
        emit("integration", method=method, account=account.uuid if account else "", error=int(reply.error))
        return reply.SerializeToString()

    def rpc_getIntegrationUserStatus(self, request_bytes):
        request, account = self.open_request(integration_pb.RequestIntegrationUserStatus, request_bytes)
        reply = integration_pb.IntegrationStatusUserResponse()
        if account is None:
            reply.error = integration_common_pb.INTEGRATION_ERROR_SESSION_EXPIRED
        else:
            reply.error = integration_common_pb.INTEGRATION_ERROR_OK
            for integration_id, (kind, text) in sorted(self.integrations_of(account).items()):
                entry = reply.data.integrations.add()
                entry.integration_id = integration_id
                entry.type = kind
                entry.integration_text = text
                entry.binding_status = integration_common_pb.STATUS_BOUND
        return self.finish("getIntegrationUserStatus", account, reply)

    def rpc_requestBindIntegration(self, request_bytes):
        request, account = self.open_request(integration_pb.RequestBindData, request_bytes)
        reply = integration_pb.RequestBindResponse()
        if account is None:
            reply.error = integration_common_pb.INTEGRATION_ERROR_SESSION_EXPIRED
        elif not request.data.integration_id:
            reply.error = integration_common_pb.INTEGRATION_ERROR_INVALID_INTEGRATION_ID
        else:
            self.integrations_of(account)[request.data.integration_id] = (int(request.data.type), "")
            reply.error = integration_common_pb.INTEGRATION_ERROR_OK
        return self.finish("requestBindIntegration", account, reply)

    def rpc_requestUnbindIntegration(self, request_bytes):
        request, account = self.open_request(integration_pb.RequestUnbindData, request_bytes)
        reply = integration_pb.RequestBindResponse()
        if account is None:
            reply.error = integration_common_pb.INTEGRATION_ERROR_SESSION_EXPIRED
        elif self.integrations_of(account).pop(request.data.integration_id, None) is None:
            reply.error = integration_common_pb.INTEGRATION_ERROR_INVALID_INTEGRATION
        else:
            reply.error = integration_common_pb.INTEGRATION_ERROR_OK
        return self.finish("requestUnbindIntegration", account, reply)

    def rpc_getUserIntegrationSubscriptionInfo(self, request_bytes):
        request, account = self.open_request(integration_pb.UserIntegrationSubscriptionInfoRequest, request_bytes,
                                             "session_id")
        reply = integration_pb.UserIntegrationSubscriptionInfoResponse()
        if account is None:
            reply.error = integration_common_pb.INTEGRATION_ERROR_SESSION_EXPIRED
        else:
            reply.error = integration_common_pb.INTEGRATION_ERROR_OK
            reply.seconds_to_wait = 0
            bound = self.integrations_of(account)
            listed = reply.integration_response
            for asked in request.data.integrations.entry:
                if asked.integration_id in bound:
                    response = listed.data.list.add()
                    response.integration_id = asked.integration_id
                    response.type = asked.type
                    response.special_information = "subscriber"
                    response.cache_valid_timestamp = int(time.time()) + 3600
            listed.timestamp = int(time.time())
            listed.signature = hashlib.sha256(listed.data.SerializeToString()).digest()
            switched = self.owner.take_fault(self.path, "subscription_error")
            if switched is not None:
                reply.error = int(switched["subscription_error"])
                reply.seconds_to_wait = int(switched.get("seconds_to_wait", 0))
        return self.finish("getUserIntegrationSubscriptionInfo", account, reply)


def identifier_token(seed, now):
    """A MatrixIdentifierToken of the seed's "chat_tags", signed over tags, time and the seed's "velmora_id_hex"
    by the last block of a chain under the seed's "chat_root_private_hex". The seed's "token" may name another
    "velmora_id_hex" to sign over and the "leaf_hours" the leaf stays valid (default 30 days)."""
    options = seed.get("token", {})
    root_scalar = int.from_bytes(bytes.fromhex(seed["chat_root_private_hex"]), "little")
    derived = root_scalar
    leaf_end = now + int(options.get("leaf_hours", 24 * 30)) * 3600
    blocks = []
    rng = hashlib.sha512(str(now).encode() + os.urandom(16)).digest()
    for index, (not_before, not_after) in enumerate([(now - 86400, now + 86400 * 365), (now - 3600, leaf_end)]):
        k = int.from_bytes(hashlib.sha256(rng + bytes([index])).digest(), "little") % handshake.L
        key = handshake.base_point_times(k)
        if index == 0:
            raw, data = handshake.block_bytes(key, handshake.INTERMEDIATE, not_before, not_after, "chat tokens",
                                              1 << handshake.WEBSITE)
        else:
            raw, data = handshake.block_bytes(key, handshake.WEBSITE, not_before, not_after, "chat")
        h = int.from_bytes(handshake.clamp(hashlib.sha512(key + data).digest()), "little")
        derived = (h * k + derived) % handshake.L
        blocks.append(raw)
    token = chat_pb.MatrixIdentifierToken()
    token.sign_certificate = bytes([1]) + b"".join(blocks)
    token.timestamp = now
    token.tags.tag.extend(seed.get("chat_tags", []))
    identity = bytes.fromhex(options.get("velmora_id_hex", seed.get("velmora_id_hex", "")))
    message = token.tags.SerializeToString() + now.to_bytes(8, "big") + identity
    token.signature = handshake.sign_with_scalar(derived, message, os.urandom(32))
    return token


class Chat_Requests(Chat_Service):
    """ChatRequests beside the account creation. Per account: the active identifier mappings (the seed's
    "chat_identifiers", a list of {"vl_chat_identifier", "matrix_id", "primary"}), changed by add, remove and set
    primary; the allowed ones (the seed's "chat_allowed", else the active ones); the chat home; the contacts by
    chat identifier; the group sessions by (room, session id) as the cipher texts received. A session that is no
    account's, or an "expire_session" fault of the path, answers CHATREQUESTRETURNCODE_SESSION_EXPIRED; a
    "chat_return_code" fault answers that code with the message "switched"."""

    def chat_state(self, account):
        if not hasattr(account, "chat_identifiers"):
            account.chat_identifiers = [dict(m) for m in account.seed.get("chat_identifiers", [])]
            account.chat_home = ""
            account.contacts = {}
            account.group_sessions = {}
        return account

    def open_request(self, method, message, request_bytes):
        """The parsed request, its account (None when the session is expired) and the return code to answer."""
        request = message()
        request.ParseFromString(request_bytes)
        user = request if isinstance(request, chat_pb.AuthenticatedUser) else request.user
        account = self.owner.account_by_session(user.session)
        if account is not None and self.owner.take_fault(self.path, "expire_session") is not None:
            account = None
        switched = self.owner.take_fault(self.path, "chat_return_code")
        if account is None:
            code = chat_pb.CHATREQUESTRETURNCODE_SESSION_EXPIRED
        elif switched is not None:
            code = int(switched["chat_return_code"])
        else:
            code = chat_pb.CHATREQUESTRETURNCODE_SUCCESS
        return request, (self.chat_state(account) if account else None), code

    @staticmethod
    def set_error(error, code):
        error.return_code = code
        if code == chat_pb.CHATREQUESTRETURNCODE_SESSION_EXPIRED:
            error.message = "session expired"
        elif code != chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            error.message = "switched"

    def finish(self, method, request, account, code, reply, **extra):
        session = request.session if isinstance(request, chat_pb.AuthenticatedUser) else request.user.session
        emit("chat", method=method, account=account.uuid if account else "", session=session, return_code=code,
             **extra)
        return reply.SerializeToString()

    def rpc_moveHome(self, request_bytes):
        request, account, code = self.open_request("moveHome", chat_pb.MoveRequest, request_bytes)
        reply = chat_pb.ErrorHandling()
        self.set_error(reply, code)
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            account.chat_home = request.new_matrix_id
        return self.finish("moveHome", request, account, code, reply, new_matrix_id=request.new_matrix_id)

    def identifier_list(self, method, request, account, code, mappings):
        reply = chat_pb.VlchatIdentifierList()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            for mapping in mappings:
                entry = reply.vl_chat_identifier_mapping.add()
                entry.vl_chat_identifier = mapping.get("vl_chat_identifier", "")
                entry.matrix_id = mapping.get("matrix_id", "")
                entry.primary = bool(mapping.get("primary", False))
        self.set_error(reply.error_handling, code)
        return self.finish(method, request, account, code, reply)

    def change_identifiers(self, method, request_bytes, change):
        request, account, code = self.open_request(method, chat_pb.IdentifierRequest, request_bytes)
        mapping = request.vl_chat_identifier_mapping
        given = {"vl_chat_identifier": mapping.vl_chat_identifier, "matrix_id": mapping.matrix_id,
                 "primary": mapping.primary}
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            change(account.chat_identifiers, given)
        return self.identifier_list(method, request, account, code, account.chat_identifiers if account else [])

    def rpc_addIdentifier(self, request_bytes):
        return self.change_identifiers("addIdentifier", request_bytes, lambda mappings, given: mappings.append(given))

    def rpc_removeIdentifier(self, request_bytes):
        def remove(mappings, given):
            mappings[:] = [m for m in mappings if m.get("vl_chat_identifier") != given["vl_chat_identifier"]]
        return self.change_identifiers("removeIdentifier", request_bytes, remove)

    def rpc_setPrimaryIdentifier(self, request_bytes):
        def set_primary(mappings, given):
            for m in mappings:
                m["primary"] = m.get("vl_chat_identifier") == given["vl_chat_identifier"]
        return self.change_identifiers("setPrimaryIdentifier", request_bytes, set_primary)

    def rpc_getActiveIdentifierList(self, request_bytes):
        request, account, code = self.open_request("getActiveIdentifierList", chat_pb.AuthenticatedUser,
                                                   request_bytes)
        return self.identifier_list("getActiveIdentifierList", request, account, code,
                                    account.chat_identifiers if account else [])

    def rpc_getAllowedIdentifierList(self, request_bytes):
        request, account, code = self.open_request("getAllowedIdentifierList", chat_pb.AuthenticatedUser,
                                                   request_bytes)
        allowed = account.seed.get("chat_allowed", account.chat_identifiers) if account else []
        return self.identifier_list("getAllowedIdentifierList", request, account, code, allowed)

    def rpc_requestSignedAllowedIdentifierList(self, request_bytes):
        request, account, code = self.open_request("requestSignedAllowedIdentifierList", chat_pb.AuthenticatedUser,
                                                   request_bytes)
        reply = chat_pb.SignedAllowedIdentifier()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            reply.token.CopyFrom(identifier_token(account.seed, int(time.time())))
        self.set_error(reply.error, code)
        return self.finish("requestSignedAllowedIdentifierList", request, account, code, reply)

    def rpc_getContactList(self, request_bytes):
        request, account, code = self.open_request("getContactList", chat_pb.AuthenticatedUser, request_bytes)
        reply = chat_pb.ContactList()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            for key in sorted(account.contacts):
                reply.contacts.add().CopyFrom(account.contacts[key])
        self.set_error(reply.error_handling, code)
        return self.finish("getContactList", request, account, code, reply)

    def change_contact(self, method, request_bytes, remove):
        request, account, code = self.open_request(method, chat_pb.ContactRequest, request_bytes)
        reply = chat_pb.ErrorHandling()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            if remove:
                account.contacts.pop(request.contact.vl_chat_identifier, None)
            else:
                account.contacts[request.contact.vl_chat_identifier] = request.contact
        self.set_error(reply, code)
        return self.finish(method, request, account, code, reply, contact=request.contact.SerializeToString().hex())

    def rpc_updateContact(self, request_bytes):
        return self.change_contact("updateContact", request_bytes, False)

    def rpc_removeContact(self, request_bytes):
        return self.change_contact("removeContact", request_bytes, True)

    @staticmethod
    def listed(request):
        return [{"room_id": s.room_id, "session_id": s.shared_session_id, "cipher_text": s.cipher_text}
                for s in request.group_sessions]

    def rpc_getGroupSessionData(self, request_bytes):
        request, account, code = self.open_request("getGroupSessionData", chat_pb.GroupSessionRequest, request_bytes)
        reply = chat_pb.GroupSessionResponse()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            for asked in request.group_sessions:
                cipher = account.group_sessions.get((asked.room_id, asked.shared_session_id))
                if cipher is not None:
                    entry = reply.group_sessions.add()
                    entry.room_id = asked.room_id
                    entry.shared_session_id = asked.shared_session_id
                    entry.cipher_text = cipher
        self.set_error(reply.error, code)
        return self.finish("getGroupSessionData", request, account, code, reply, sessions=self.listed(request))

    def rpc_uploadGroupSessionData(self, request_bytes):
        request, account, code = self.open_request("uploadGroupSessionData", chat_pb.GroupSessionRequest,
                                                   request_bytes)
        reply = chat_pb.ErrorHandling()
        stored = []
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            for s in request.group_sessions:
                account.group_sessions[(s.room_id, s.shared_session_id)] = s.cipher_text
                # What the service holds, decoded: the test looks for the clear payload in it.
                try:
                    stored.append(base64.b64decode(s.cipher_text, validate=True).hex())
                except ValueError:
                    stored.append("")
        self.set_error(reply, code)
        return self.finish("uploadGroupSessionData", request, account, code, reply, sessions=self.listed(request),
                           stored_hex=stored)

    def rpc_clearAllGroupSessions(self, request_bytes):
        request, account, code = self.open_request("clearAllGroupSessions", chat_pb.AuthenticatedUser, request_bytes)
        reply = chat_pb.ErrorHandling()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            account.group_sessions.clear()
        self.set_error(reply, code)
        return self.finish("clearAllGroupSessions", request, account, code, reply)

    def rpc_clearGroupSessions(self, request_bytes):
        request, account, code = self.open_request("clearGroupSessions", chat_pb.GroupSessionRequest, request_bytes)
        reply = chat_pb.ErrorHandling()
        if code == chat_pb.CHATREQUESTRETURNCODE_SUCCESS:
            rooms = {s.room_id for s in request.group_sessions}
            for key in [k for k in account.group_sessions if k[0] in rooms]:
                del account.group_sessions[key]
        self.set_error(reply, code)
        return self.finish("clearGroupSessions", request, account, code, reply, sessions=self.listed(request))


class Messenger_Connector(Service):
    """requestCreateMessengerAccount: the account's presence account made once (SUCCESS_ACCOUNT_CREATED), then
    ERROR_ACCOUNT_ALREADY_EXISTS; the seed's "messenger_code" (a number) is answered instead, e.g. 100
    (ERROR_ACCOUNT_CREATION_FAILED). A session that is no account's answers ERROR_MESSENGER_CLIENT_CODE_INVALID."""

    def rpc_requestCreateMessengerAccount(self, request_bytes):
        request = connector_pb.RequestCreateMessengerAccountRequest()
        request.ParseFromString(request_bytes)
        reply = connector_pb.RequestCreateMessengerAccountReply()
        account = self.owner.account_by_session(request.session)
        if account is None:
            reply.return_code = connector_pb.ERROR_MESSENGER_CLIENT_CODE_INVALID
        elif "messenger_code" in account.seed:
            reply.return_code = int(account.seed["messenger_code"])
        elif getattr(account, "messenger_account", False):
            reply.return_code = connector_pb.ERROR_ACCOUNT_ALREADY_EXISTS
        else:
            account.messenger_account = True
            reply.return_code = connector_pb.SUCCESS_ACCOUNT_CREATED
        emit("messenger", method="requestCreateMessengerAccount", account=account.uuid if account else "",
             return_code=int(reply.return_code))
        return reply.SerializeToString()


KINDS = {"addon": Addon_Service, "user": User_Service, "integration": Integration_Service, "vlchat": Chat_Requests,
         "messenger": Messenger_Connector, "badges": Badge_List_Service}
