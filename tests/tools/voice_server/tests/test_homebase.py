"""The homebase side: the members that chose the server as their chat homebase, private chat requests and the
chat login token."""

import unittest

from vserver import homebase


class Homebase_Side_Test(unittest.TestCase):
    def test_members_are_set_asked_about_listed_and_removed(self):
        side = homebase.Homebase_Side({"members": {"8": 1700000000}}, clock=lambda: 1800000000)
        cases = [
            ("homebaseisset cldbid=0 return_code=a", ([], homebase.DATABASE_EMPTY_RESULT)),
            ("homebaseset cldbid=0 return_code=b", ([], None)),
            ("homebaseisset cldbid=7 return_code=c", ([], None)),
            ("homebaselist return_code=d",
             (["notifyhomebaselist cldbid=7 since=1800000000 return_code=d|cldbid=8 since=1700000000"], None)),
            ("homebasedel cldbid=8 return_code=e", ([], None)),
            ("homebasedel cldbid=8 return_code=f", ([], homebase.DATABASE_EMPTY_RESULT)),
            ("homebasedel cldbid=0", ([], None)),
            ("homebaselist return_code=g", (["notifyhomebaselist return_code=g"], None)),
            ("clientmove cid=1 clid=0", None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(side.handle(text), expected)

    def test_a_set_answer_other_than_ok_keeps_the_member_out_unless_it_is_no_update(self):
        side = homebase.Homebase_Side({"set_answer": 2568})
        self.assertEqual(side.handle("homebaseset cldbid=9")[1]["id"], 2568)
        self.assertNotIn("9", side.members)
        side.set({"set_answer": 3})
        self.assertEqual(side.handle("homebaseset cldbid=9")[1]["id"], 3)
        self.assertIn("9", side.members)

    def test_private_chat_requests_and_the_login_token(self):
        side = homebase.Homebase_Side({})
        self.assertEqual(side.handle("requestchat type=private clid=8"), ([], None))
        self.assertEqual(side.handle("requestchat type=group clid=8"), ([], homebase.INVALID_PARAMETER))
        self.assertIsNone(side.handle("chatlogintoken"))
        side.set({"token": "a b"})
        self.assertEqual(side.handle("chatlogintoken"), (["notifychatlogintoken token=a\\sb"], None))
        with self.assertRaises(ValueError):
            side.set({"tokens": "x"})


if __name__ == "__main__":
    unittest.main()
