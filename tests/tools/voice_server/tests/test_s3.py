"""The object-store side: presigned URLs bound to verb, key, length and expiry, the store refusing any other use,
the upload-done and delete commands, and the fault rules (served in the clear here; the C++ tests run it with a
certificate)."""

import hashlib
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from vserver import command_text, s3


class S3_Test(unittest.TestCase):
    def setUp(self):
        self.events = []
        self.side = s3.S3_Side({"channels": {"5": {"password": "pw"}}, "expiry": 60}, self.events.append)

    def tearDown(self):
        self.side.close()

    def urls(self, text):
        texts, error = self.side.handle(text)
        self.assertIsNone(error)
        word, groups = command_text.parse(texts[0])
        self.assertEqual(word, "notify_presigned_urls")
        return groups

    def request(self, method, url, body=None, headers=None):
        request = urllib.request.Request(url, data=body, method=method, headers=dict(headers or {}))
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def signed(self, verb, key, length):
        return self.side.sign("5", key, verb, length)

    def test_a_url_request_answers_one_group_per_object_once_the_password_holds(self):
        chpw = command_text.escape(s3.password_hash("pw"))
        groups = self.urls("s3ft_getpresignedurl chid=5 chpw=%s key=a verb=PUT length=3|key=b verb=GET length=0 "
                           "return_code=rc" % chpw)
        self.assertEqual([g["key"] for g in groups], ["a", "b"])
        self.assertEqual(groups[0]["return_code"], "rc")
        self.assertTrue(all(g["url"].startswith("http://") for g in groups))
        self.assertEqual(self.side.handle("s3ft_getpresignedurl chid=5 chpw=x key=a verb=GET length=0")[1],
                         s3.INVALID_PASSWORD)
        self.assertEqual(self.events[0]["event"], "s3_command")

    def test_the_store_takes_only_the_use_a_url_was_signed_for(self):
        body = b"hello"
        put = self.signed("PUT", "dir/obj", len(body))
        self.assertEqual(self.request("PUT", put, body)[0], 200)
        self.assertEqual(self.request("PUT", put, b"longer body")[0], 403)  # another length
        self.assertEqual(self.request("GET", put)[0], 403)  # another verb
        get = self.signed("GET", "dir/obj", 0)
        self.assertEqual(self.request("GET", get), (200, body))
        self.assertEqual(self.request("GET", get, headers={"Range": "bytes=2-"}), (206, b"llo"))
        self.assertEqual(self.request("GET", get, headers={"Range": "bytes=5-"})[0], 416)
        other_key = get.replace("/dir/obj?", "/dir/other?")
        self.assertEqual(self.request("GET", other_key)[0], 403)
        tampered = get.replace("X-Signature=", "X-Signature=0")
        self.assertEqual(self.request("GET", tampered)[0], 403)
        self.side.set({"expiry": -1})
        self.assertEqual(self.request("GET", self.signed("GET", "dir/obj", 0))[0], 403)
        stored = [e for e in self.events if e["event"] == "s3_request" and e["status"] == 200 and e["method"] == "PUT"]
        self.assertEqual(stored[0]["body_sha256"], hashlib.sha256(body).hexdigest())
        self.assertNotIn("?", stored[0]["path"])

    def test_a_missing_object_is_404_and_a_deletion_removes_it(self):
        self.assertEqual(self.request("GET", self.signed("GET", "gone", 0))[0], 404)
        self.assertEqual(self.request("PUT", self.signed("PUT", "gone", 1), b"x")[0], 200)
        texts, error = self.side.handle("s3ft_deletefile chid=5 chpw=pw key=gone return_code=d")
        self.assertIsNone(error)
        self.assertEqual(command_text.parse(texts[0]), ("notify_s3ft_delete", [{"success": "1", "return_code": "d"}]))
        self.assertEqual(self.request("GET", self.signed("GET", "gone", 0))[0], 404)
        texts, _ = self.side.handle("s3ft_upload_done_notification chid=5 return_code=u")
        self.assertEqual(command_text.parse(texts[0]), ("notify_s3ft_upload_done", [{"return_code": "u"}]))

    def test_fault_rules(self):
        chpw = command_text.escape(s3.password_hash("pw"))
        text = "s3ft_getpresignedurl chid=5 chpw=%s key=a verb=GET length=0 return_code=f" % chpw
        self.side.set({"faults": [{"command": "s3ft_getpresignedurl", "silent": True, "count": 1},
                                  {"command": "s3ft_getpresignedurl", "error": 2568, "count": 1},
                                  {"command": "s3ft_getpresignedurl", "no_url": True, "count": 1},
                                  {"command": "s3ft_getpresignedurl", "scheme": True, "count": 1}]})
        self.assertEqual(self.side.handle(text), ([], {"hold": True}))
        self.assertEqual(self.side.handle(text)[1]["id"], 2568)
        self.assertNotIn("url", self.urls(text)[0])
        self.assertTrue(self.urls(text)[0]["url"].startswith("ftp:"))
        self.assertTrue(self.urls(text)[0]["url"].startswith("http:"))  # the rules are used up


if __name__ == "__main__":
    unittest.main()
