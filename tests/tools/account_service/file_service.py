"""The account files of the fake user service: requestUploadFile and requestDownloadFile hand out a file id and
a signed URL of the service's object store (PUT for an upload, GET for a download), the object named by the
room id as sent and the file id. A request whose session is no account's, or an "expire_session" fault of the
path, answers ERROR_SESSION_EXPIRED; a "file_error" fault (an ErrorReturnCode) answers that error. Each call is
reported as a `file` event (method, account, user_id, room_id, file_id, error); never the URL."""

import uuid

from json_tool import emit

import myvelmora_user_pb2 as user_pb

URL_SECONDS = 600


class File_Service:
    """Mixed into the user service."""

    def file_request(self, message, request_bytes):
        """The parsed request's reply, account and "file_error" fault; the reply already carries the refusal when
        there is one."""
        message.ParseFromString(request_bytes)
        reply = user_pb.FileInfo()
        account = self.owner.account_by_session(message.session)
        if account is not None and self.owner.take_fault(self.path, "expire_session") is not None:
            account = None
        refused = self.owner.take_fault(self.path, "file_error") if account is not None else None
        if account is None:
            reply.error = user_pb.ERROR_SESSION_EXPIRED
        elif refused is not None:
            reply.error = int(refused["file_error"])
        return reply, (account if reply.error == 0 else None), refused or {}

    def file_event(self, method, request, reply, account):
        emit("file", method=method, account=account.uuid if account else "", user_id=request.user_id,
             room_id=request.room_id, file_id=reply.file_id or getattr(request, "file_id", ""),
             error=int(reply.error))
        return reply.SerializeToString()

    @staticmethod
    def object_name(room_id, file_id):
        return "files/%s/%s" % (room_id, file_id)

    def hand_out(self, method, request, request_bytes, verb, new_file):
        """The slot of one file: its id (a new one for an upload) and a signed URL for `verb`."""
        reply, account, fault = self.file_request(request, request_bytes)
        if account is not None:
            reply.success = True
            reply.user_id = request.user_id
            reply.room_id = request.room_id
            reply.file_id = str(uuid.uuid4()) if new_file else request.file_id
            if "signed_url" in fault:
                reply.signed_url = fault["signed_url"]
            else:
                reply.signed_url = self.owner.object_store.signed_url(
                    self.object_name(request.room_id, reply.file_id), verb, URL_SECONDS)
        return self.file_event(method, request, reply, account)

    def rpc_requestUploadFile(self, request_bytes):
        return self.hand_out("requestUploadFile", user_pb.UploadFileRequest(), request_bytes, "PUT", True)

    def rpc_requestDownloadFile(self, request_bytes):
        return self.hand_out("requestDownloadFile", user_pb.DownloadFileRequest(), request_bytes, "GET", False)
