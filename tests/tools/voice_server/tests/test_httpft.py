"""The HTTPS file side: tokens for channels and stores, and the file service's paths checked against them (served
in the clear here; the C++ tests run it with a certificate)."""

import hashlib
import json
import os
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from vserver import command_text, httpft, s3


class Httpft_Test(unittest.TestCase):
    def setUp(self):
        self.events = []
        self.side = httpft.Httpft_Side({"channels": {"5": {"uid": "chan-five", "password": "pw"}}},
                                       self.events.append)
        self.base = "http://127.0.0.1:%d" % self.side.port
        self.prefix = "/v1/%%s/%s/chan/" % self.side.server_id

    def tearDown(self):
        self.side.close()

    def token_of(self, text):
        texts, error = self.side.handle(text)
        self.assertIsNone(error)
        _, groups = command_text.parse(texts[0])
        return groups[0]["jwt"]

    def request(self, method, path, token=None, body=None, headers=None):
        request = urllib.request.Request(self.base + path, data=body, method=method, headers=dict(headers or {}))
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def answered(self, method):
        # The service records a request once its answer has gone out, so the client may read the answer first.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            found = [e for e in self.events if e.get("event") == "httpft_request" and e.get("method") == method]
            if found:
                return found[-1]
            time.sleep(0.01)
        self.fail("no %s request was recorded" % method)

    def test_tokens_need_the_channels_password_and_name_known_stores(self):
        good = "ftgetchannelfilehttptoken cid=5 cpw=%s return_code=a" % command_text.escape(httpft.password_hash("pw"))
        cases = [
            (good, None),
            ("ftgetchannelfilehttptoken cid=5 cpw=x return_code=b", httpft.INVALID_PASSWORD),
            ("ftgetchannelfilehttptoken cid=6 return_code=c", httpft.INVALID_CHANNEL_ID),
            ("ftgetchannelfilehttptoken scid=icons return_code=d", None),
            ("ftgetchannelfilehttptoken scid=nothing return_code=e", httpft.INVALID_CHANNEL_ID),
        ]
        for text, error in cases:
            with self.subTest(text=text):
                texts, answer = self.side.handle(text)
                self.assertEqual(answer, error)
                self.assertEqual(len(texts), 0 if error else 1)
        self.assertIsNone(self.side.handle("channellist"))
        self.assertIn("virtualserver_capability_extensions", self.side.initserver_values())

    def test_a_file_goes_up_in_two_phases_comes_back_from_an_offset_and_is_deleted(self):
        token = self.token_of("ftgetchannelfilehttptoken cid=5 cpw=%s return_code=a" %
                              command_text.escape(httpft.password_hash("pw")))
        data = b"0123456789" * 100
        status, body = self.request("POST", self.prefix % "upload" + "chan-five/dir/a.bin", token, b"",
                                    {"X-Upload-Content-Type": "application/octet-stream",
                                     "X-Upload-Content-Length": str(len(data))})
        self.assertEqual(status, 200)
        info = json.loads(body)
        put = urllib.request.Request(info["location"], data=data, method="PUT", headers=info["headers"])
        self.assertEqual(urllib.request.urlopen(put, timeout=10).status, 200)
        stored = self.answered("PUT")
        self.assertEqual(stored["body_sha256"], hashlib.sha256(data).hexdigest())
        status, body = self.request("GET", self.prefix % "file" + "chan-five/dir/a.bin", token,
                                    headers={"Range": "bytes=990-"})
        self.assertEqual((status, body), (206, data[990:]))
        status, body = self.request("GET", "/v1/filelist/%s/chan/chan-five/" % self.side.server_id, token)
        self.assertEqual(json.loads(body)["files"], [{"name": "dir/a.bin", "size": 1000, "type": 0}])
        self.assertEqual(self.request("DELETE", self.prefix % "file" + "chan-five/dir/a.bin", token)[0], 204)
        status, body = self.request("GET", self.prefix % "file" + "chan-five/dir/a.bin", token)
        self.assertEqual((status, json.loads(body)), (404, {"error": "FILE_NOT_FOUND"}))

    def test_the_chat_token_service_hands_out_tokens_for_the_attachments_store(self):
        store = httpft.STORES["chat"][1]
        for path, kind in (("/v1/matrix_downloadtoken/%40vl_a_b%3Ad/%21room%3Ad", 0), ("/v1/matrix_uploadtoken", 1)):
            with self.subTest(path=path):
                status, body = self.request("POST", path, body=b'{"HomeServer":"d","Token":"t"}',
                                            headers={"Content-Type": "application/json"})
                self.assertEqual(status, 200)
                token = json.loads(body)["token"]
                self.assertEqual(self.side.check_token("Bearer " + token)[0]["ch"], store)
                self.assertEqual(self.side.check_token("Bearer " + token)[0]["k"], kind)
        status, _ = self.request("GET", self.prefix % "file" + store + "/a/b", token)
        self.assertEqual(status, 404)   # the token opens the store; the file is not there

    def test_the_service_refuses_missing_forged_and_foreign_tokens(self):
        icons = self.token_of("ftgetchannelfilehttptoken scid=icons return_code=x")
        path = self.prefix % "file" + "chan-five/a"
        cases = [(None, 401, "TOKEN_MISSING"), (icons + "x", 401, "TOKEN_BAD_CONTENT"),
                 (icons, 403, "TOKEN_UNAUTHORIZED_CONTENT")]
        for token, status, name in cases:
            with self.subTest(name=name):
                got, body = self.request("GET", path, token)
                self.assertEqual((got, json.loads(body)), (status, {"error": name}))

    def test_faults_answer_with_their_status_and_error_name(self):
        token = self.token_of("ftgetchannelfilehttptoken scid=icons return_code=x")
        self.side.set({"faults": [{"path": "/v1/meta", "status": 500, "error": "QUOTA", "count": 1}]})
        path = "/v1/meta/%s" % self.side.server_id
        got, body = self.request("GET", path, token)
        self.assertEqual((got, json.loads(body)), (500, {"error": "QUOTA"}))
        got, body = self.request("GET", path, token)
        self.assertEqual((got, json.loads(body)), (200, {"bytes-stored": 0, "bytes-written": 0, "bytes-read": 0}))


class Stored_Folder_Test(unittest.TestCase):
    """A test server started again and again must not leave its stored files behind: the folder a side made
    for them goes when it closes; a folder the test named is the test's and stays."""

    def test_a_side_removes_only_the_folder_it_made(self):
        for make in (httpft.Httpft_Side, s3.S3_Side):
            with self.subTest(side=make.__name__):
                side = make({}, lambda event: None)
                made = side.root
                with open(os.path.join(made, "stored"), "wb") as out:
                    out.write(b"x" * 1024)
                side.close()
                self.assertFalse(os.path.exists(made))
                with tempfile.TemporaryDirectory() as named:
                    side = make({"root": named}, lambda event: None)
                    side.close()
                    self.assertTrue(os.path.isdir(named))


if __name__ == "__main__":
    unittest.main()
