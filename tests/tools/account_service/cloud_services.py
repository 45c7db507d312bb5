"""The cloud services of the fake account service beside the sync and the sign-in: the add-on downloads and
the user's badges and integrations. make_services in services.py adds the KINDS of this module by their default paths."""

import base64
import hashlib
import os
import time
import uuid

from json_tool import emit

import myvelmora_addon_pb2 as addon_pb
import myvelmora_integration_common_pb2 as integration_common_pb
import myvelmora_integration_user_pb2 as integration_pb
import myvelmora_user_pb2 as user_pb

from services import Service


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


class User_Service(Provisioning, Service):
    """The badges and (through Provisioning) the hosted voice servers of UserAccountService. getSignedBadges
    lists the account's badges (those of its seed's "badges", a list of uuids, and those it redeemed), each signed with a digest of the badge and the account.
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
            for badge_uuid in self.badges_of(account):
                signed = reply.list.badges.add()
                signed.badge.uuid = badge_uuid
                signed.badge.received = 1800000000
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
    of the list (no certificate: checking it is the client's integration service's job)."""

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
        return self.finish("getUserIntegrationSubscriptionInfo", account, reply)


KINDS = {"addon": Addon_Service, "user": User_Service, "integration": Integration_Service}
