"""The object store's signed URLs: only the method, object and expiry a URL was signed for reach the store."""

import os
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import object_store  # noqa: E402


class Request:
    headers = {"Content-Type": "text/plain"}


def target(url):
    parts = urllib.parse.urlsplit(url)
    return parts.path + "?" + parts.query


class Object_Store_Test(unittest.TestCase):
    def setUp(self):
        self.store = object_store.Object_Store("127.0.0.1")
        self.store.port = 4433

    def status(self, method, url, body=b""):
        return self.store.route(Request(), method, target(url), body)["status"]

    def test_only_what_was_signed_is_let_through(self):
        put = self.store.signed_url("avatars/a b", "PUT")
        self.assertTrue(put.startswith("https://127.0.0.1:4433/objects/avatars%2Fa%20b?"))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(put).query)
        forged = put.replace(query["signature"][0], "0" * 64)
        other_object = put.replace("avatars%2Fa%20b", "avatars%2Fother")
        later = put.replace("expires=" + query["expires"][0], "expires=" + str(int(query["expires"][0]) + 60))
        cases = [("a forged signature", "PUT", forged), ("another object", "PUT", other_object),
                 ("a later expiry", "PUT", later), ("another method", "GET", put),
                 ("expired", "PUT", self.store.signed_url("avatars/a b", "PUT", seconds=-1))]
        for what, method, url in cases:
            self.assertEqual(self.status(method, url, b"x"), 403, what)
        self.assertIsNone(self.store.stored("avatars/a b"), "a refused request stores nothing")

        self.assertEqual(self.status("PUT", put, b"\x00bytes"), 200)
        self.assertEqual(self.store.stored("avatars/a b"), b"\x00bytes")
        get = self.store.signed_url("avatars/a b", "GET")
        self.assertEqual(self.store.route(Request(), "GET", target(get), b"")["body"], b"\x00bytes")
        self.assertEqual(self.status("GET", self.store.signed_url("none", "GET")), 404)


if __name__ == "__main__":
    unittest.main()
