"""The cloud services of the fake account service beside the sync and the sign-in: the add-on downloads and
the user's badges and integrations. make_services in services.py adds the KINDS of this module by their default paths."""

import hashlib
import time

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


# Badge codes: code -> the badge it gives (uuid, name).
BADGE_CODES = {
    "VELM-2027-FOUNDER": ("5d0c2f7e-9a41-4b6e-8f0d-1c2b3a4d5e6f", "Founder"),
    "VELM-2027-TESTER": ("a1b2c3d4-0000-4000-8000-00000000beta", "Tester"),
}


class User_Service(Service):
    """The badges of UserAccountService. getSignedBadges lists the account's badges (those of its seed's
    "badges", a list of uuids, and those it redeemed), each signed with a digest of the badge and the account.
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
