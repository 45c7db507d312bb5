"""The file-transfer side: commands answered from the channel folders, transfer connections on real sockets."""

import hashlib
import os
import queue
import random
import socket
import tempfile
import time
import unittest

from vserver import command_text, filetransfer


class Service_Test(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.events = queue.Queue()
        self.service = self.make()

    def tearDown(self):
        self.service.close()
        self.folder.cleanup()

    def make(self, **settings):
        settings.setdefault("root", self.folder.name)
        return filetransfer.File_Service(filetransfer.File_Transfer_Settings.from_json(settings), "127.0.0.1",
                                         self.events.put, random.Random(1))

    def event(self, name, timeout=10):
        while True:
            item = self.events.get(timeout=timeout)
            if item["event"] == name:
                return item

    def command(self, text):
        texts, answer = self.service.handle(text)
        return [command_text.parse(t) for t in texts], answer

    def put_file(self, name, data, cid=1):
        path = os.path.join(self.service.channel_folder(cid), name)
        with open(path, "wb") as handle:
            handle.write(data)
        return path

    def connect(self, notice, key=None):
        params = notice[1][0]
        connection = socket.create_connection((params.get("ip", "127.0.0.1"), int(params["port"])), timeout=10)
        self.addCleanup(connection.close)
        connection.sendall((key or params["ftkey"]).encode())
        return connection

    @staticmethod
    def read_all(connection):
        data = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                return data
            data += chunk


class Commands(Service_Test):
    def test_upload_is_stored_from_the_seek_offset_and_reported_with_its_hash(self):
        data = os.urandom(100000)
        (notice,), answer = self.command("ftinitupload clientftfid=7 name=\\/a.bin size=100000 cid=1 cpw "
                                         "overwrite=0 resume=0 proto=1")
        self.assertIsNone(answer)
        self.assertEqual(notice[0], "notifystartupload")
        params = notice[1][0]
        self.assertEqual((params["clientftfid"], params["seekpos"], params["ip"]), ("7", "0", "127.0.0.1"))
        self.assertEqual(len(params["ftkey"]), 32)
        connection = self.connect(notice)
        connection.sendall(data)
        connection.shutdown(socket.SHUT_WR)
        self.assertEqual(connection.recv(1), b"")
        done = self.event("ft_done")
        self.assertEqual((done["end"], done["bytes"], done["size"]), ("complete", 100000, 100000))
        self.assertEqual(done["sha256"], hashlib.sha256(data).hexdigest())

    def test_resumed_upload_continues_at_the_stored_size(self):
        self.put_file("part.bin", b"x" * 300)
        (notice,), _ = self.command("ftinitupload clientftfid=1 name=\\/part.bin size=1000 cid=1 cpw overwrite=0 "
                                    "resume=1 proto=1")
        self.assertEqual(notice[1][0]["seekpos"], "300")

    def test_download_sends_from_the_seek_position_and_closes(self):
        data = os.urandom(50000)
        self.put_file("d.bin", data)
        (notice,), _ = self.command("ftinitdownload clientftfid=3 name=\\/d.bin cid=1 cpw seekpos=1000 proto=1")
        self.assertEqual((notice[0], notice[1][0]["size"]), ("notifystartdownload", "50000"))
        self.assertEqual(self.read_all(self.connect(notice)), data[1000:])
        self.assertEqual(self.event("ft_done")["bytes"], 49000)

    def test_refusals_end_with_a_status_notice(self):
        self.put_file("there.bin", b"1")
        cases = [("ftinitupload clientftfid=4 name=\\/there.bin size=1 cid=1 cpw overwrite=0 resume=0 proto=1", "2050"),
                 ("ftinitdownload clientftfid=5 name=\\/missing.bin cid=1 cpw seekpos=0 proto=1", "2051"),
                 ("ftinitdownload clientftfid=6 name=\\/..\\/x cid=1 cpw seekpos=0 proto=1", "2051")]
        for text, status in cases:
            with self.subTest(text=text):
                (notice,), _ = self.command(text)
                self.assertEqual((notice[0], notice[1][0]["status"]), ("notifystatusfiletransfer", status))

    def test_a_wrong_key_is_refused(self):
        self.put_file("k.bin", b"data")
        (notice,), _ = self.command("ftinitdownload clientftfid=3 name=\\/k.bin cid=1 cpw seekpos=0 proto=1")
        connection = self.connect(notice, key="W" * 32)
        self.assertEqual(self.read_all(connection), b"")
        self.assertEqual(self.event("ft_refused")["reason"], "key")

    def test_stop_with_delete_removes_a_partial_upload(self):
        (notice,), _ = self.command("ftinitupload clientftfid=2 name=\\/s.bin size=10 cid=1 cpw overwrite=0 resume=0 "
                                    "proto=1")
        connection = self.connect(notice)
        connection.sendall(b"12345")
        deadline = time.monotonic() + 10
        while self.service.status()[0]["bytes"] < 5 and time.monotonic() < deadline:
            time.sleep(0.01)
        (status,), answer = self.command("ftstop serverftfid=%s clientftfid=2 delete=1" % notice[1][0]["serverftfid"])
        self.assertIsNone(answer)
        self.assertEqual(status[1][0]["status"], "2066")
        self.assertTrue(self.event("ft_stop")["deleted"])
        self.assertFalse(os.path.exists(os.path.join(self.service.channel_folder(1), "s.bin")))
        self.assertEqual(self.command("ftstop serverftfid=999 clientftfid=2 delete=0")[1]["id"], 2053)

    def test_ip_forms(self):
        self.put_file("ip.bin", b"z")
        ports = self.service.ports()
        cases = [("absent", None, ports["127.0.0.1"]), ("0.0.0.0", "0.0.0.0", ports["127.0.0.1"]),
                 ("list", "127.0.0.1,127.0.0.2", ports["127.0.0.1"]), ("other", "127.0.0.2", ports["127.0.0.2"])]
        for form, ip, port in cases:
            with self.subTest(form=form):
                self.service.set_faults([{"match": "ip.bin", "ip": form}])
                (notice,), _ = self.command("ftinitdownload clientftfid=1 name=\\/ip.bin cid=1 cpw seekpos=0 proto=1")
                self.assertEqual(notice[1][0].get("ip"), ip)
                self.assertEqual(int(notice[1][0]["port"]), port)

    def test_folder_commands(self):
        self.put_file("b.txt", b"abc")
        _, answer = self.command("ftcreatedir cid=1 cpw dirname=\\/sub")
        self.assertIsNone(answer)
        listing, _ = self.command("ftgetfilelist cid=1 cpw path=\\/")
        self.assertEqual([g["name"] for g in listing[0][1]], ["b.txt", "sub"])
        self.assertEqual(listing[-1][0], "notifyfilelistfinished")
        (info,), _ = self.command("ftgetfileinfo cid=1 cpw name=\\/b.txt")
        self.assertEqual(info[1][0]["size"], "3")
        _, answer = self.command("ftrenamefile cid=1 cpw oldname=\\/b.txt newname=\\/c.txt")
        self.assertIsNone(answer)
        _, answer = self.command("ftdeletefile cid=1 cpw name=\\/c.txt|name=\\/sub")
        self.assertIsNone(answer)
        self.assertEqual(os.listdir(self.service.channel_folder(1)), [])
        self.assertIsNone(self.service.handle("clientupdate client_away=1"))


class Faults(Service_Test):
    def download(self, data, rule):
        self.put_file("f.bin", data)
        self.service.set_faults([dict(rule, match="f.bin")])
        (notice,), _ = self.command("ftinitdownload clientftfid=1 name=\\/f.bin cid=1 cpw seekpos=0 proto=1")
        return notice, self.connect(notice)

    def test_close_extra_and_size(self):
        data = os.urandom(40000)
        _, connection = self.download(data, {"close_after": 1000})
        self.assertEqual(self.read_all(connection), data[:1000])
        self.assertEqual(self.event("ft_done")["end"], "close")
        _, connection = self.download(data, {"extra": 3})
        self.assertEqual(self.read_all(connection), data + b"XXX")
        notice, _ = self.download(data, {"size": 2 ** 64 - 1})
        self.assertEqual(notice[1][0]["size"], str(2 ** 64 - 1))

    def test_silence_and_no_close_keep_the_connection_open(self):
        data = os.urandom(3000)
        for rule, expected, end in (({"silence_after": 1000}, data[:1000], "silence"),
                                    ({"no_close": True}, data, "client_closed")):
            with self.subTest(rule=rule):
                _, connection = self.download(data, rule)
                received = b""
                while len(received) < len(expected):
                    received += connection.recv(65536)
                self.assertEqual(received, expected)
                connection.settimeout(0.3)
                with self.assertRaises(socket.timeout):  # neither more data nor the end of the stream
                    connection.recv(1)
                connection.close()
                self.assertEqual(self.event("ft_done")["end"], end)

    def test_reset_after_bytes(self):
        _, connection = self.download(os.urandom(40000), {"reset_after": 500})
        with self.assertRaises(ConnectionResetError):
            self.read_all(connection)

    def test_throttled_upload_is_read_slowly(self):
        self.service.set_faults([{"match": "slow.bin", "throttle": 20000}])
        (notice,), _ = self.command("ftinitupload clientftfid=1 name=\\/slow.bin size=10000 cid=1 cpw overwrite=0 "
                                    "resume=0 proto=1")
        started = time.monotonic()
        connection = self.connect(notice)
        connection.sendall(b"s" * 10000)
        connection.shutdown(socket.SHUT_WR)
        self.assertEqual(connection.recv(1), b"")
        self.assertEqual(self.event("ft_done")["bytes"], 10000)
        # 10000 bytes at 20000 bytes per second cannot arrive in much less than half a second.
        self.assertGreater(time.monotonic() - started, 0.3)

    def test_a_held_download_released_completes(self):
        data = os.urandom(40000)
        _, connection = self.download(data, {"throttle": 1000})
        first = b""
        while len(first) < 100:
            first += connection.recv(100 - len(first))
        self.assertEqual(self.service.set_throttle("other.bin", 0), 0)
        self.assertEqual(self.service.set_throttle("*", 0), 1)
        # Held at 1000 bytes per second the rest would outlast the connection's time-out.
        self.assertEqual(first + self.read_all(connection), data)
        self.assertEqual(self.event("ft_done")["end"], "complete")


if __name__ == "__main__":
    unittest.main()
