#!/usr/bin/python3
"""Test push service: the server stream "/com.velmora.push.proto.PushService/longPull" over gRPC, scripted per call.

Test tooling, not part of the client. A generic handler with byte serializers (no generated code): each call
gets the next scripted reply (the last repeats): messages with delays, then an end (a status with its message,
silence until the client's deadline or cancel, or the process exiting mid-stream). The "authorization" metadata
is checked against the configured token. Plaintext or TLS; it can be started again on the port of an earlier
run. See README.md.
"""

import os
import sys
import threading
import time
from concurrent import futures

import grpc

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import json_tool  # noqa: E402
from json_tool import emit, reply_bytes  # noqa: E402

METHOD = "longPull"
SERVICE = "com.velmora.push.proto.PushService"


def encode_message(payload):
    """The push message: field 1 (bytes) when the payload is not empty."""
    if not payload:
        return b""
    length = len(payload)
    varint = bytearray()
    while True:
        byte = length & 0x7F
        length >>= 7
        if length:
            varint.append(byte | 0x80)
        else:
            varint.append(byte)
            break
    return b"\x0a" + bytes(varint) + payload


class Push_Service:
    def __init__(self, config):
        self.calls = config.get("calls", [{"messages": [], "end": {"silence": True}}])
        self.token = config.get("token")
        self.count = 0
        self.lock = threading.Lock()
        handler = grpc.method_handlers_generic_handler(SERVICE, {
            METHOD: grpc.unary_stream_rpc_method_handler(self.long_pull, request_deserializer=lambda data: data,
                                                         response_serializer=lambda data: data)})
        self.server = grpc.server(futures.ThreadPoolExecutor(max_workers=8), handlers=(handler,),
                                  options=[("grpc.so_reuseport", 0)])
        address = "%s:%d" % (config.get("host", "127.0.0.1"), int(config.get("port", 0)))
        if config.get("cert"):
            credentials = grpc.ssl_server_credentials(
                [(open(config["key"], "rb").read(), open(config["cert"], "rb").read())])
            self.port = self.server.add_secure_port(address, credentials)
        else:
            self.port = self.server.add_insecure_port(address)
        if self.port == 0:
            raise SystemExit("cannot listen on " + address)

    def long_pull(self, request, context):
        with self.lock:
            index = self.count
            self.count += 1
        metadata = dict(context.invocation_metadata())
        authorization = metadata.get("authorization")
        emit("call", index=index, authorization=authorization)
        if self.token is not None and authorization != self.token:
            emit("end", index=index, code="UNAUTHENTICATED")
            context.abort(grpc.StatusCode.UNAUTHENTICATED, "token rejected")
        # The call is accepted: its initial metadata goes out before any message or end. It carries an entry of its
        # own: empty metadata still pending when the end is written is folded into a trailers-only answer, which a
        # client rightly takes for a call that was never accepted (so a loaded machine would change the script). A
        # client that cancelled right after calling is gone already, and sending raises: its end is recorded all
        # the same.
        try:
            context.send_initial_metadata((("push-call", str(index)),))
        except grpc.RpcError:
            emit("end", index=index, code="client-ended")
            return
        script = self.calls[min(index, len(self.calls) - 1)]
        if "changes" in script:
            yield from self.changes(index, script["changes"], context)
            return
        for number, message in enumerate(script.get("messages", [])):
            time.sleep(float(message.get("delay", 0)))
            if not context.is_active():
                emit("end", index=index, code="client-ended")
                return
            if "raw" in message:
                yield reply_bytes(message["raw"])  # bytes as they are, a message or not
            else:
                yield encode_message(reply_bytes(message.get("payload", "")))
            emit("sent", index=index, number=number)
        end = script.get("end", {"status": "OK"})
        time.sleep(float(end.get("delay", 0)))
        if end.get("exit"):
            emit("exit", reason="scripted")
            sys.stdout.flush()
            os._exit(0)
        if end.get("silence"):
            while context.is_active():
                time.sleep(0.02)
            emit("end", index=index, code="client-ended")
            return
        code = getattr(grpc.StatusCode, end.get("status", "OK"))
        emit("end", index=index, code=end.get("status", "OK"))
        if code != grpc.StatusCode.OK:
            context.abort(code, end.get("message", ""))

    def changes(self, index, changes, context):
        """A notice each time the changes file gains a line (a change the account service stored), open until
        the client goes: as the real service, it tells of changes when they happen, not on a clock."""
        def lines():
            try:
                with open(changes["file"]) as f:
                    return sum(1 for _ in f)
            except FileNotFoundError:
                return 0
        seen = lines()
        number = 0
        while context.is_active():
            now = lines()
            if now > seen:
                seen = now
                yield encode_message(reply_bytes(changes.get("payload", "")))
                emit("sent", index=index, number=number)
                number += 1
            time.sleep(0.1)
        emit("end", index=index, code="client-ended")

    def run(self, max_seconds):
        self.server.start()
        emit("listening", port=self.port)
        time.sleep(max_seconds)
        emit("exit", reason="max-seconds")
        self.server.stop(0)


def main(argv=None):
    return json_tool.main(__doc__.splitlines()[0], Push_Service, argv)


if __name__ == "__main__":
    sys.exit(main())
