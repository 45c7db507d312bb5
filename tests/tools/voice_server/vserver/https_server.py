"""The threaded HTTP/1.1 server the HTTPS sides share: TLS with the given certificate (or the clear when none),
IPv4 or IPv6 by the host's form, served on a thread of its own until closed."""

import http.server
import socket
import ssl
import threading
import time


class Https_Server:
    def __init__(self, handler_class, settings, emit, tls_failed_event):
        """`settings`: "host" (127.0.0.1), "port" (0: a free one), "cert" and "key"; a refused TLS handshake is
        the event `tls_failed_event` with its "reason"."""
        context = None
        if settings.get("cert"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(settings["cert"], settings["key"])
        host = settings.get("host", "127.0.0.1")

        accepted = {}  # id of an accepted socket -> when it was accepted

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
            daemon_threads = True
            allow_reuse_address = True

            def get_request(self):
                request, client_address = super().get_request()
                accepted[id(request)] = (time.monotonic(), time.time())
                return request, client_address

            def finish_request(self, request, client_address):
                accepted_at, accepted_wall = accepted.pop(id(request), (None, None))
                if accepted_wall is not None:
                    # The local wall-clock time of the accept, to the millisecond, in the form of a client's log
                    # lines, so a request is placed among them.
                    request_accepted = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(accepted_wall)) + \
                        ".%03d" % (int(accepted_wall * 1000) % 1000)
                else:
                    request_accepted = None
                if context is not None:
                    try:
                        began = time.monotonic()
                        request.settimeout(30)
                        request = context.wrap_socket(request, server_side=True)
                        request.settimeout(60)
                        # How long the handshake took here, and how long the accepted connection waited for
                        # its thread before it, for the request events (a slow one is this side's).
                        request.handshake_ms = int((time.monotonic() - began) * 1000)
                        request.waited_ms = None if accepted_at is None else int((began - accepted_at) * 1000)
                        request.accepted = request_accepted
                    except (OSError, ssl.SSLError) as error:
                        emit({"event": tls_failed_event, "reason": str(error), "accepted": request_accepted})
                        return
                super().finish_request(request, client_address)

        self.server = Server((host, int(settings.get("port", 0))), handler_class)
        self.port = self.server.server_address[1]
        self.scheme = "https" if context is not None else "http"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
