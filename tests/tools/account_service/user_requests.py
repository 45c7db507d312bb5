"""The account's own requests of the fake user service: its avatar (signed upload URLs into the object store,
the notice of the uploaded images, their deletion), its second factor (a setup secret, its confirmation by a
time-based code checked with totp.py, removal, update and the list of active factors), the push device token and
the account data by selectors. Mixed into the user service by make_services.

Requests needing a password proof carry a UserLogin: the account's e-mail in any case and its login key. A
session that is no account's (or the fault {"expire_session": true}) answers ERROR_SESSION_EXPIRED (109), and
AVATAR_SESSION_INVALID for the avatar notice. Each call is reported as an event (`avatar`, `two_factor`, `push`,
`account_data`); no secret, code or token is printed."""

import myvelmora_avatar_common_pb2 as avatar_pb
import myvelmora_user_pb2 as user_pb

import totp
from json_tool import emit


def avatar_object(account, name):
    return "avatars/%s/%s" % (account.uuid, name)


def drop_seeded_avatar_states(account, states):
    """The avatar a test seeded for the login replies ("user_avatar_hex") loses the removed states, so the next
    sign-in hands out what is left; with none left it hands out no avatar. What is left keeps its signature,
    which no longer covers it: only a removal of every state gives a login reply the program accepts."""
    seeded = account.seed.get("user_avatar_hex", "")
    if not seeded or not states:
        return
    data = avatar_pb.AvatarData()
    data.ParseFromString(bytes.fromhex(seeded))
    kept = [m for m in data.info.map if int(m.state) not in states]
    if len(kept) == len(data.info.map):
        return  # none of its states was removed
    if not kept:
        del account.seed["user_avatar_hex"]
        return
    del data.info.map[:]
    data.info.map.extend(kept)
    account.seed["user_avatar_hex"] = data.SerializeToString().hex()


class User_Requests:
    def session_account(self, session):
        account = self.owner.account_by_session(session)
        if account is not None and self.owner.take_fault(self.path, "expire_session") is not None:
            return None
        return account

    def proven(self, account, login):
        return (account is not None and account.login_key and login.email.lower() == account.email.lower()
                and login.password == account.login_key)

    # ---- the avatar ---------------------------------------------------------------------------------------------

    def rpc_requestAvatarSignedUrl(self, request_bytes):
        """A PUT URL of the object store per file name. Faults: {"drop_signed_url": true} leaves out the last,
        {"rename_signed_url": true} gives the last one another file name."""
        request = user_pb.AvatarSignedUrlRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.AvatarSignedUrlResponse()
        account = self.session_account(request.session)
        if account is None:
            reply.return_code.error_code = user_pb.ERROR_SESSION_EXPIRED
        else:
            reply.return_code.success = True
            made = {}  # a name asked for twice gets the same URL
            for name in request.file_names:
                url = reply.signed_urls.add()
                url.file_name = name
                url.signed_url = made.setdefault(
                    name, self.owner.object_store.signed_url(avatar_object(account, name), "PUT"))
            if self.owner.take_fault(self.path, "drop_signed_url") is not None and reply.signed_urls:
                del reply.signed_urls[-1]
            if self.owner.take_fault(self.path, "rename_signed_url") is not None and reply.signed_urls:
                reply.signed_urls[-1].file_name = "not-asked-for"
        emit("avatar", method="requestAvatarSignedUrl", account=account.uuid if account else "",
             file_names=list(request.file_names), urls=len(reply.signed_urls),
             error_code=int(reply.return_code.error_code))
        return reply.SerializeToString()

    def rpc_requestUploadAvatar(self, request_bytes):
        """Takes over the images it holds in the object store as the account's avatar (state -> name): OK when
        it holds every named one, AVATAR_ERROR_CRITICAL (nothing changed) when one is missing. The fault
        {"invalid_notice_session": true} answers AVATAR_SESSION_INVALID here alone."""
        request = user_pb.RequestUploadAvatarRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.RequestUploadAvatarResponse()
        account = self.session_account(request.session)
        if account is not None and self.owner.take_fault(self.path, "invalid_notice_session") is not None:
            account = None
        missing = []
        if account is None:
            reply.error = avatar_pb.AVATAR_SESSION_INVALID
        else:
            missing = [m.name for m in request.image_names
                       if self.owner.object_store.stored(avatar_object(account, m.name)) is None]
            if missing:
                reply.error = avatar_pb.AVATAR_ERROR_CRITICAL
            else:
                avatar = getattr(account, "avatar", {})
                avatar.update({int(m.state): m.name for m in request.image_names})
                account.avatar = avatar
                reply.error = avatar_pb.AVATAR_ERROR_OK
        emit("avatar", method="requestUploadAvatar", account=account.uuid if account else "",
             images=[[int(m.state), m.name] for m in request.image_names], missing=missing, error=int(reply.error))
        return reply.SerializeToString()

    def rpc_requestDeleteAvatar(self, request_bytes):
        """Drops the named states from the avatar; the fault {"refuse_delete": true} answers success false."""
        request = user_pb.RequestDeleteAvatarInfoRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.session_account(request.session)
        if account is None:
            reply.error_code = user_pb.ERROR_SESSION_EXPIRED
        elif self.owner.take_fault(self.path, "refuse_delete") is not None:
            reply.error_code = user_pb.ERROR_INTERNAL
        else:
            avatar = getattr(account, "avatar", {})
            for state in request.images:
                avatar.pop(int(state), None)
            account.avatar = avatar
            drop_seeded_avatar_states(account, {int(s) for s in request.images})
            reply.success = True
        emit("avatar", method="requestDeleteAvatar", account=account.uuid if account else "",
             images=[int(s) for s in request.images], success=bool(reply.success))
        return reply.SerializeToString()

    # ---- the second factor --------------------------------------------------------------------------------------

    def two_factor_check(self, request, reply_code):
        """The account when its session holds and, for a request that carries a login field, the login proves
        it; else sets the error of `reply_code` and answers None."""
        account = self.session_account(request.session)
        if account is None:
            reply_code.error_code = user_pb.ERROR_SESSION_EXPIRED
        elif "user_login" in request.DESCRIPTOR.fields_by_name and not self.proven(account, request.user_login):
            reply_code.error_code = user_pb.ERROR_LOGIN_FAILED
            account = None
        return account

    def two_factor_event(self, method, request, account, reply_code, **extra):
        emit("two_factor", method=method, account=account.uuid if account else "",
             auth_type=int(getattr(request, "auth_type", 0)), error_code=int(reply_code.error_code),
             **extra)

    def rpc_generateOtpSetupSecret(self, request_bytes):
        """A new secret waiting for its confirmation (the account's factors do not change yet)."""
        request = user_pb.TwoFactorAuthTypeRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.OtpSecretResponse()
        account = self.two_factor_check(request, reply.return_code)
        if account is not None:
            account.pending_otp_secret = totp.new_secret()
            reply.otp_secret = account.pending_otp_secret
            # An older service's answer also carries the setup's QR picture in the deprecated fields.
            picture = account.seed.get("otp_qr_code")
            if picture:
                reply.otp_qr_code_image = bytes.fromhex(picture.get("image_hex", ""))
                reply.otp_qr_code_mime_type = picture.get("mime", "")
            reply.return_code.success = True
        self.two_factor_event("generateOtpSetupSecret", request, account, reply.return_code)
        return reply.SerializeToString()

    def rpc_confirmTwoFactorAuthTypeOtp(self, request_bytes):
        """The pending secret becomes the account's factor when the code is one of it (one step of skew either
        side); a wrong code answers ERROR_CODE_INVALID (110). A success carries no error code."""
        request = user_pb.TwoFactorAuthTypeOtpConfirmationRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.two_factor_check(request, reply)
        if account is not None:
            pending = getattr(account, "pending_otp_secret", "")
            if pending and totp.accepts(pending, request.otp):
                account.otp_secret = pending
                account.pending_otp_secret = ""
                account.auth_types = [user_pb.AUTH_TYPE_OTP]
                reply.success = True
            else:
                reply.error_code = user_pb.ERROR_CODE_INVALID
        self.two_factor_event("confirmTwoFactorAuthTypeOtp", request, account, reply)
        return reply.SerializeToString()

    def rpc_removeTwoFactorAuthType(self, request_bytes):
        request = user_pb.TwoFactorAuthTypeRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.two_factor_check(request, reply)
        if account is not None:
            account.auth_types = [t for t in getattr(account, "auth_types", []) if t != request.auth_type]
            if request.auth_type == user_pb.AUTH_TYPE_OTP:
                account.otp_secret = ""
            reply.success = True
        self.two_factor_event("removeTwoFactorAuthType", request, account, reply)
        return reply.SerializeToString()

    def rpc_updateTwoFactorAuthType(self, request_bytes):
        """Needs the session only; it is recorded, the factors stay."""
        request = user_pb.UpdateTwoFactorAuthTypeRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.two_factor_check(request, reply)
        if account is not None:
            reply.success = True
        self.two_factor_event("updateTwoFactorAuthType", request, account, reply)
        return reply.SerializeToString()

    def rpc_getTwoFactorAuthType(self, request_bytes):
        request = user_pb.Session()
        request.ParseFromString(request_bytes)
        reply = user_pb.TwoFactorAuthTypeResponse()
        account = self.two_factor_check(request, reply.return_code)
        if account is not None:
            reply.auth_type.extend(getattr(account, "auth_types", []))
            reply.return_code.success = True
        self.two_factor_event("getTwoFactorAuthType", request, account, reply.return_code,
                              active=list(reply.auth_type))
        return reply.SerializeToString()

    # ---- push and account data ----------------------------------------------------------------------------------

    def rpc_registerFirebasePush(self, request_bytes):
        request = user_pb.RegisterFirebasePush()
        request.ParseFromString(request_bytes)
        reply = user_pb.ReturnCode()
        account = self.session_account(request.session)
        if account is None:
            reply.error_code = user_pb.ERROR_SESSION_EXPIRED
        else:
            account.firebase_device_token = request.deviceToken
            reply.success = True
        emit("push", method="registerFirebasePush", account=account.uuid if account else "",
             token_given=bool(request.deviceToken), error_code=int(reply.error_code))
        return reply.SerializeToString()

    def rpc_getAccountData(self, request_bytes):
        """The user name, e-mail address and the seed's "registration_date" (BASIC_INFO or ALL) and the avatar
        (AVATARS or ALL): the one uploaded, else the seed's "avatar" (state -> file name)."""
        request = user_pb.AccountDataRequest()
        request.ParseFromString(request_bytes)
        reply = user_pb.UserAccountData()
        account = self.session_account(request.session)
        selectors = [int(s) for s in request.selector]
        if account is None:
            reply.return_code.error_code = user_pb.ERROR_SESSION_EXPIRED
        else:
            every = not selectors or user_pb.ALL in selectors
            if every or user_pb.BASIC_INFO in selectors:
                reply.username = account.username
                reply.email_address = account.email
                reply.registration_date = int(account.seed.get("registration_date", 0))
            if every or user_pb.AVATARS in selectors:
                seeded = {int(state): name for state, name in account.seed.get("avatar", {}).items()}
                for state, name in sorted(getattr(account, "avatar", seeded).items()):
                    entry = reply.avatarInfo.map.add()
                    entry.state = state
                    entry.name = name
            reply.return_code.success = True
        emit("account_data", method="getAccountData", account=account.uuid if account else "",
             selectors=selectors, client_id_given=bool(request.client_id),
             error_code=int(reply.return_code.error_code))
        return reply.SerializeToString()
