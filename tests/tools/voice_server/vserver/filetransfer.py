"""The file-transfer side of the test voice server.

The server keeps one folder per channel ("channel_<cid>") below a root directory the test gives. The file commands
arrive on the command channel (or on the control line "ft"): "ftinitupload" and "ftinitdownload" are answered with
"notifystartupload" / "notifystartdownload" (a random "ftkey", a port and an "ip" in the form the settings ask
for), refusals with "notifystatusfiletransfer"; "ftstop" stops a transfer (deleting a partial upload when asked) and
answers with its status; "ftgetfilelist", "ftgetfileinfo", "ftcreatedir", "ftdeletefile" and "ftrenamefile" are
answered from the folders.

Transfer connections arrive on TCP listeners on the server's host and on a second address. Each connection is
served by a thread: the key is read first (exactly its length; an unknown key closes the connection), then the
file's bytes travel raw: an upload is stored from the seek offset on, a download is sent from the client's seek
position. Per-transfer faults (rules matched by file name) throttle, close, reset or fall silent after n bytes,
announce a wrong size or seek offset, send extra bytes, keep the connection open after the data, refuse the
transfer or give the "ip" another form. Every end is reported as an "ft_done" event with the byte count of the
connection and the SHA-256 of the server's file.

A rule (a JSON object): "match" (the file name, "*" for every transfer), "count" (transfers it applies to, default
no limit), and any of "throttle" (bytes per second), "close_after", "reset_after", "silence_after" (bytes of this
connection), "size" (announced size of a download), "seekpos" (seek offset answered to an upload), "extra" (bytes
sent after a download's data), "no_close" (true: the connection stays open after the data), "refuse" (a status
number: the init is refused with it), "ip" (the form of the address: "host", "absent", "0.0.0.0", "::", "list",
"other").
"""

import hashlib
import os
import shutil
import socket
import struct
import threading
import time

from . import command_text

MESSAGES = {2050: "file already exists", 2051: "file not found", 2054: "invalid file path",
            2057: "invalid file size", 2066: "file transfer canceled", 2053: "invalid file transfer ID"}
IP_FORMS = ("host", "absent", "0.0.0.0", "::", "list", "other")
FAULT_KEYS = ("match", "count", "throttle", "close_after", "reset_after", "silence_after", "size", "seekpos", "extra",
              "no_close", "refuse", "ip")
KEY_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def sha256_of(path):
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as handle:
            for block in iter(lambda: handle.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return None


class File_Transfer_Settings:
    """root: the folder of the channel folders (required). second_host: the other listening address (default
    127.0.0.2, or 127.0.0.1 beside an IPv6 host). ip: the default form of the start notices' "ip". key_length: the
    length of every "ftkey". faults: the rules. timeout: seconds a connection may wait for anything."""

    KNOWN = ("root", "second_host", "ip", "key_length", "faults", "timeout")

    def __init__(self, root, second_host=None, ip="host", key_length=32, faults=(), timeout=30):
        if ip not in IP_FORMS:
            raise ValueError("unknown ip form %r" % ip)
        self.root = root
        self.second_host = second_host
        self.ip = ip
        self.key_length = int(key_length)
        self.faults = [Fault_Rule(f) for f in faults]
        self.timeout = float(timeout)

    @classmethod
    def from_json(cls, value):
        value = dict(value or {})
        unknown = set(value) - set(cls.KNOWN)
        if unknown:
            raise ValueError("unknown filetransfer settings: %s" % ", ".join(sorted(unknown)))
        return cls(**value)


class Fault_Rule:
    def __init__(self, desc):
        unknown = set(desc) - set(FAULT_KEYS)
        if unknown:
            raise ValueError("unknown file transfer fault keys: %s" % ", ".join(sorted(unknown)))
        if desc.get("ip", "host") not in IP_FORMS:
            raise ValueError("unknown ip form %r" % desc["ip"])
        self.desc = dict(desc)
        self.left = desc.get("count")

    def take(self, name):
        """The rule's faults when it applies to a transfer of that file name (counted), else None."""
        if self.desc.get("match", "*") not in ("*", name) or self.left == 0:
            return None
        if self.left is not None:
            self.left -= 1
        return {k: v for k, v in self.desc.items() if k not in ("match", "count")}


class Transfer:
    def __init__(self, server_id, client_id, key, direction, path, name, size, seekpos, faults):
        self.server_id = server_id
        self.client_id = client_id
        self.key = key
        self.direction = direction
        self.path = path
        self.name = name
        self.size = size          # upload: the size the client announced; download: the file's size
        self.seekpos = seekpos    # where the data starts
        self.faults = faults
        self.connection = None
        self.connected = False
        self.stopped = threading.Event()
        self.finished = threading.Event()  # set when the transfer connection's thread has let go of the file
        self.moved = 0            # bytes of this transfer's connection so far
        self.receive_buffer = 0   # SO_RCVBUF of an upload's connection

    def status(self):
        return {"serverftfid": self.server_id, "clientftfid": self.client_id, "direction": self.direction,
                "name": self.name, "bytes": self.moved, "connected": self.connected,
                "stopped": self.stopped.is_set(), "receive_buffer": self.receive_buffer}


class File_Service:
    """The file commands and the transfer connections. `emit` may be called from the connection threads; the
    command answers are only made on the caller's thread."""

    def __init__(self, settings, host, emit, rng):
        self.settings = settings
        self.host = host
        self.emit = emit
        self.rng = rng
        self.lock = threading.Lock()
        self.transfers = {}
        self.next_id = 1
        self.faults = list(settings.faults)
        second = settings.second_host or ("127.0.0.1" if ":" in host else "127.0.0.2")
        self.listeners = {}
        for address in (host, second):
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            listener = socket.socket(family, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((address, 0))
            listener.listen(16)
            self.listeners[address] = listener
            threading.Thread(target=self._accept, args=(listener,), daemon=True).start()
        self.second_host = second
        os.makedirs(settings.root, exist_ok=True)

    def ports(self):
        return {address: listener.getsockname()[1] for address, listener in self.listeners.items()}

    def set_faults(self, rules):
        with self.lock:
            self.faults = [Fault_Rule(r) for r in rules]

    def set_throttle(self, name, rate):
        """The throttle (bytes per second, 0: none) of the running transfers of that file name ("*": every one)
        from now on, as a test releases a transfer it held; answers how many it changed."""
        with self.lock:
            running = [t for t in self.transfers.values()
                       if name in ("*", os.path.basename(t.name)) and not t.stopped.is_set()]
            for transfer in running:
                transfer.faults = {**transfer.faults, "throttle": rate} if rate else \
                    {k: v for k, v in transfer.faults.items() if k != "throttle"}
        return len(running)

    def status(self):
        with self.lock:
            return [t.status() for t in self.transfers.values()]

    def close(self):
        for listener in self.listeners.values():
            try:
                listener.close()
            except OSError:
                pass
        with self.lock:
            for transfer in self.transfers.values():
                self._stop_connection(transfer)

    # --- paths ---

    def channel_folder(self, cid):
        folder = os.path.join(self.settings.root, "channel_%d" % int(cid))
        os.makedirs(folder, exist_ok=True)
        return folder

    def local_path(self, cid, name):
        """The path of a channel file, or None for a name that would leave the channel's folder."""
        parts = [p for p in (name or "").replace("\\", "/").split("/") if p not in ("", ".")]
        if not parts or ".." in parts:
            return None
        return os.path.join(self.channel_folder(cid), *parts)

    # --- commands ---

    def handle(self, text):
        """(texts to send, error answer or None) for a file command; None for any other command."""
        word, groups = command_text.parse(text)
        handler = getattr(self, "_cmd_" + word, None)
        if handler is None or not word.startswith("ft"):
            return None
        try:
            return handler(groups)
        except (KeyError, ValueError) as error:
            self.emit({"event": "ft_error", "word": word, "reason": "%s: %s" % (type(error).__name__, error)})
            return [], {"id": 1538, "msg": "invalid parameter"}

    def _status_text(self, client_id, status, size=0):
        return command_text.build("notifystatusfiletransfer", [
            ("clientftfid", str(client_id)), ("status", str(status)), ("msg", MESSAGES.get(status, "error")),
            ("size", str(size))])

    def _faults_for(self, name):
        with self.lock:
            for rule in self.faults:
                taken = rule.take(name)
                if taken is not None:
                    return taken
        return {}

    def _address(self, form):
        """(ip value or None, port) for the notice."""
        ports = self.ports()
        if form == "other":
            return self.second_host, ports[self.second_host]
        port = ports[self.host]
        if form == "absent":
            return None, port
        if form in ("0.0.0.0", "::"):
            return form, port
        if form == "list":
            return "%s,%s" % (self.host, self.second_host), port
        return self.host, port

    def _new_transfer(self, client_id, direction, path, name, size, seekpos, faults):
        key = "".join(self.rng.choice(KEY_ALPHABET) for _ in range(self.settings.key_length))
        with self.lock:
            server_id = self.next_id
            self.next_id = self.next_id % 65535 + 1
            transfer = Transfer(server_id, client_id, key, direction, path, name, size, seekpos, faults)
            self.transfers[server_id] = transfer
        return transfer

    def _start_params(self, transfer, faults):
        ip, port = self._address(faults.get("ip", self.settings.ip))
        params = [("clientftfid", str(transfer.client_id)), ("serverftfid", str(transfer.server_id)),
                  ("ftkey", transfer.key), ("port", str(port))]
        if ip is not None:
            params.append(("ip", ip))
        self.emit({"event": "ft_start", "serverftfid": transfer.server_id, "clientftfid": transfer.client_id,
                   "direction": transfer.direction, "name": transfer.name, "port": port, "ip": ip,
                   "seekpos": transfer.seekpos, "size": transfer.size})
        return params

    def _cmd_ftinitupload(self, groups):
        p = groups[0]
        client_id, name, cid = int(p["clientftfid"]), p["name"], int(p["cid"])
        size = int(p["size"])
        overwrite, resume = p.get("overwrite") == "1", p.get("resume") == "1"
        faults = self._faults_for(os.path.basename(name))
        path = self.local_path(cid, name)
        existing = file_size(path) if path else None
        if path is None:
            refused = 2054
        elif faults.get("refuse"):
            refused = int(faults["refuse"])
        elif existing is not None and not overwrite and not resume:
            refused = 2050
        else:
            refused = 0
        if refused:
            self.emit({"event": "ft_refused", "reason": "init", "clientftfid": client_id, "status": refused})
            return [self._status_text(client_id, refused)], None
        seekpos = existing if (resume and existing is not None and existing <= size) else 0
        if "seekpos" in faults:
            seekpos = int(faults["seekpos"])
        transfer = self._new_transfer(client_id, "upload", path, name, size, seekpos, faults)
        params = self._start_params(transfer, faults) + [("seekpos", str(seekpos)), ("proto", "1")]
        return [command_text.build("notifystartupload", params)], None

    def _cmd_ftinitdownload(self, groups):
        p = groups[0]
        client_id, name, cid = int(p["clientftfid"]), p["name"], int(p["cid"])
        seekpos = int(p.get("seekpos") or 0)
        faults = self._faults_for(os.path.basename(name))
        path = self.local_path(cid, name)
        size = file_size(path) if path else None
        refused = int(faults["refuse"]) if faults.get("refuse") else (2051 if size is None else 0)
        if refused:
            self.emit({"event": "ft_refused", "reason": "init", "clientftfid": client_id, "status": refused})
            return [self._status_text(client_id, refused)], None
        transfer = self._new_transfer(client_id, "download", path, name, size, seekpos, faults)
        announced = int(faults.get("size", size))
        params = self._start_params(transfer, faults) + [("size", str(announced)), ("proto", "1")]
        return [command_text.build("notifystartdownload", params)], None

    def _cmd_ftstop(self, groups):
        p = groups[0]
        server_id = int(p["serverftfid"])
        with self.lock:
            transfer = self.transfers.get(server_id)
        if transfer is None:
            return [], {"id": 2053, "msg": MESSAGES[2053]}
        transfer.stopped.set()
        self._stop_connection(transfer)
        with self.lock:
            connected = transfer.connected
        if connected:
            # The connection's thread may be about to create or still be writing the file: let it end first,
            # or the removal could miss a file created right after it.
            transfer.finished.wait(10)
        deleted = False
        if p.get("delete") == "1" and transfer.direction == "upload":
            try:
                os.remove(transfer.path)
            except OSError:
                pass
            deleted = not os.path.exists(transfer.path)
        self.emit({"event": "ft_stop", "serverftfid": server_id, "clientftfid": transfer.client_id,
                   "deleted": deleted, "bytes": transfer.moved})
        return [self._status_text(transfer.client_id, 2066, transfer.moved)], None

    def _cmd_ftgetfilelist(self, groups):
        p = groups[0]
        cid, path = int(p["cid"]), p.get("path") or "/"
        folder = self.channel_folder(cid) if path.strip("/") == "" else self.local_path(cid, path)
        if folder is None or not os.path.isdir(folder):
            return [], {"id": 2054, "msg": MESSAGES[2054]}
        entries = []
        for name in sorted(os.listdir(folder)):
            full = os.path.join(folder, name)
            info = os.stat(full)
            entries.append([("cid", str(cid)), ("path", path), ("name", name), ("size", str(info.st_size)),
                            ("datetime", str(int(info.st_mtime))), ("type", "0" if os.path.isdir(full) else "1")])
        texts = []
        if entries:
            texts.append("notifyfilelist " + "|".join(command_text.build("", e).strip() for e in entries))
        texts.append(command_text.build("notifyfilelistfinished", [("cid", str(cid)), ("path", path)]))
        return texts, None

    def _cmd_ftgetfileinfo(self, groups):
        texts = []
        for p in groups:
            if "name" not in p:
                continue
            cid = int(p["cid"])
            path = self.local_path(cid, p["name"])
            if path is None or not os.path.exists(path):
                return texts, {"id": 2051, "msg": MESSAGES[2051]}
            info = os.stat(path)
            texts.append(command_text.build("notifyfileinfo", [
                ("cid", str(cid)), ("name", p["name"]), ("size", str(info.st_size)),
                ("datetime", str(int(info.st_mtime)))]))
        return texts, None

    def _cmd_ftcreatedir(self, groups):
        p = groups[0]
        path = self.local_path(int(p["cid"]), p["dirname"])
        if path is None:
            return [], {"id": 2054, "msg": MESSAGES[2054]}
        if os.path.exists(path):
            return [], {"id": 2050, "msg": MESSAGES[2050]}
        os.makedirs(path)
        return [], None

    def _cmd_ftdeletefile(self, groups):
        cid = int(groups[0]["cid"])
        for p in groups:
            path = self.local_path(cid, p.get("name"))
            if path is None or not os.path.exists(path):
                return [], {"id": 2051, "msg": MESSAGES[2051]}
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        return [], None

    def _cmd_ftrenamefile(self, groups):
        p = groups[0]
        cid = int(p["cid"])
        target_cid = int(p.get("tcid") or cid)
        old, new = self.local_path(cid, p["oldname"]), self.local_path(target_cid, p["newname"])
        if old is None or new is None or not os.path.exists(old):
            return [], {"id": 2051, "msg": MESSAGES[2051]}
        if os.path.exists(new):
            return [], {"id": 2050, "msg": MESSAGES[2050]}
        os.rename(old, new)
        return [], None

    # --- transfer connections ---

    def _stop_connection(self, transfer):
        connection = transfer.connection
        if connection is not None:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _accept(self, listener):
        while True:
            try:
                connection, address = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(connection, address), daemon=True).start()

    def _read_exactly(self, connection, count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def _serve(self, connection, address):
        connection.settimeout(self.settings.timeout)
        try:
            key = self._read_exactly(connection, self.settings.key_length).decode("ascii", "replace")
        except OSError:
            key = ""
        with self.lock:
            transfer = next((t for t in self.transfers.values()
                             if t.key == key and not t.connected and not t.stopped.is_set()), None)
            if transfer is not None:
                transfer.connected = True
                transfer.connection = connection
        if transfer is None:
            self.emit({"event": "ft_refused", "reason": "key", "address": list(address[:2])})
            connection.close()
            return
        self.emit({"event": "ft_connected", "serverftfid": transfer.server_id, "address": list(address[:2])})
        try:
            if transfer.direction == "upload":
                end = self._receive(transfer, connection)
            else:
                end = self._send(transfer, connection)
        except OSError as error:
            end = "error: %s" % error
        finally:
            transfer.finished.set()
        if end == "reset":
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        try:
            connection.close()
        except OSError:
            pass
        self.emit({"event": "ft_done", "serverftfid": transfer.server_id, "clientftfid": transfer.client_id,
                   "direction": transfer.direction, "name": transfer.name, "end": end, "bytes": transfer.moved,
                   "size": file_size(transfer.path), "sha256": sha256_of(transfer.path)})

    def _limit(self, transfer, wanted):
        """How many bytes may move now: the fault thresholds and the throttle's budget; None at a threshold."""
        f = transfer.faults
        for key in ("close_after", "reset_after", "silence_after"):
            if key in f:
                left = int(f[key]) - transfer.moved
                if left <= 0:
                    return key
                wanted = min(wanted, left)
        return wanted

    def _throttle(self, transfer, started, base):
        rate = transfer.faults.get("throttle")
        if not rate:
            return
        while not transfer.stopped.is_set():
            allowed = (time.monotonic() - started) * float(rate) - (transfer.moved - base)
            if allowed > 0:
                return
            time.sleep(0.005)

    def _fault_end(self, transfer, connection, threshold):
        if threshold == "silence_after":
            # Neither reads nor writes: waits until the client gives up or the transfer is stopped.
            deadline = time.monotonic() + self.settings.timeout
            connection.settimeout(0.05)
            while time.monotonic() < deadline and not transfer.stopped.is_set():
                try:
                    if connection.recv(1, socket.MSG_PEEK) == b"":
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
                time.sleep(0.05)
            return "silence"
        return "close" if threshold == "close_after" else "reset"

    def _move(self, transfer, connection, total, step):
        """Moves `total` bytes in pieces through `step` (bytes wanted -> bytes moved, 0 at the end of the stream)
        under the transfer's faults. None when all moved, else how the connection ends."""
        started = time.monotonic()
        while transfer.moved < total:
            wanted = self._limit(transfer, min(65536, total - transfer.moved))
            if isinstance(wanted, str):
                return self._fault_end(transfer, connection, wanted)
            self._throttle(transfer, started, 0)
            rate = transfer.faults.get("throttle")
            if rate:
                wanted = min(wanted, max(int(float(rate) / 50), 1))
            if transfer.stopped.is_set():
                return "stopped"
            moved = step(wanted)
            if not moved:
                return "stopped" if transfer.stopped.is_set() else "client_closed"
            transfer.moved += moved
        return None

    def _receive(self, transfer, connection):
        transfer.receive_buffer = connection.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)
        if transfer.stopped.is_set():
            return "stopped"
        mode = "r+b" if transfer.seekpos > 0 and os.path.exists(transfer.path) else "wb"
        with open(transfer.path, mode) as handle:
            handle.truncate(transfer.seekpos)
            handle.seek(transfer.seekpos)

            def step(wanted):
                chunk = connection.recv(wanted)
                handle.write(chunk)
                handle.flush()
                return len(chunk)
            end = self._move(transfer, connection, max(transfer.size - transfer.seekpos, 0), step)
        if end:
            return end
        # Everything arrived: the client half-closes, then the server closes.
        return "complete" if not connection.recv(1) else "extra_from_client"

    def _send(self, transfer, connection):
        with open(transfer.path, "rb") as handle:
            handle.seek(min(transfer.seekpos, transfer.size))

            def step(wanted):
                chunk = handle.read(wanted)
                connection.sendall(chunk)
                return len(chunk)
            end = self._move(transfer, connection, max(transfer.size - transfer.seekpos, 0), step)
        if end:
            return end
        if transfer.faults.get("extra"):
            connection.sendall(b"X" * int(transfer.faults["extra"]))
        if transfer.faults.get("no_close"):
            # Keeps the connection until the client closes it (or the time-out).
            try:
                connection.recv(1)
            except OSError:
                pass
            return "client_closed"
        return "complete"
