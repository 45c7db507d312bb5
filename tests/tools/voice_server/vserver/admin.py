"""The administration side of the test voice server (config "admin"), answering from its own state once the
handshake is done. Here: channel creation and deletion, and client moves with channel passwords. A "channelcreate"
gets the next channel id (from "first_channel_id", default 40) in "notifychannelcreated" with the own client as
its invoker, then "ok"; a "channeldelete" of a channel made here "notifychanneldeleted", then "ok", of another
channel error 768 ("invalid channel id"). A "clientmove" is answered with "notifyclientmoved"
for each moved client and "ok"; into a channel that has a password only when its "cpw" equals the channel's
password text as the client sends it, else with error 781 ("invalid channel password") and no move. A client sends its own id as 0: the notification names it by
"own_client_id" (default: the id initserver gives, 2). "plain_channel_passwords" names passwords as a person
types them; the client sends those as the Base64 of their SHA-1, which is what they are kept as. The control
line "admin" replaces the settings given with it."""

import base64
import hashlib

from . import command_text

INVALID_CHANNEL_PASSWORD = {"id": 781, "msg": "invalid channel password"}
INVALID_CHANNEL_ID = {"id": 768, "msg": "invalid channel id"}


class Admin_Side:
    KNOWN = ("channel_passwords", "plain_channel_passwords", "own_client_id", "first_channel_id")

    def __init__(self, settings):
        self.channel_passwords = {}
        self.own_client_id = "2"
        self.next_channel_id = 40
        self.created = set()
        self.set(settings)

    def set(self, settings):
        """Takes "channel_passwords" ({channel id: password text}) when given."""
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN) - {"cmd", "tag"}
        if unknown:
            raise ValueError("unknown admin settings: %s" % ", ".join(sorted(unknown)))
        if "channel_passwords" in settings or "plain_channel_passwords" in settings:
            self.channel_passwords = {str(k): str(v) for k, v in dict(settings.get("channel_passwords", {})).items()}
            for channel, plain in dict(settings.get("plain_channel_passwords", {})).items():
                digest = hashlib.sha1(str(plain).encode("utf-8")).digest()
                self.channel_passwords[str(channel)] = base64.b64encode(digest).decode("ascii")
        if "own_client_id" in settings:
            self.own_client_id = str(settings["own_client_id"])
        if "first_channel_id" in settings:
            self.next_channel_id = int(settings["first_channel_id"])

    def handle(self, text):
        """(texts to send, error answer or None) for a command of this side; None for any other command."""
        word, groups = command_text.parse(text)
        if word == "channelcreate":
            return self._create(groups[0] if groups else {})
        if word == "channeldelete":
            return self._delete(groups[0] if groups else {})
        if word != "clientmove" or not groups:
            return None
        channel = groups[0].get("cid")
        if channel in self.channel_passwords and (groups[0].get("cpw") or "") != self.channel_passwords[channel]:
            return [], INVALID_CHANNEL_PASSWORD
        moved = [self.own_client_id if g.get("clid") == "0" else g.get("clid") for g in groups if g.get("clid")]
        return [command_text.build("notifyclientmoved", [("ctid", channel), ("reasonid", "0"), ("clid", c)])
                for c in moved], None

    def _invoker(self):
        return [("invokerid", self.own_client_id), ("invokername", "tester"), ("invokeruid", "me=")]

    def _create(self, params):
        cid = str(self.next_channel_id)
        self.next_channel_id += 1
        self.created.add(cid)
        notification = [("cid", cid), ("cpid", params.get("cpid") or "0"),
                        ("channel_name", params.get("channel_name") or "")] + self._invoker()
        return [command_text.build("notifychannelcreated", notification)], None

    def _delete(self, params):
        cid = params.get("cid")
        if cid not in self.created:
            return [], INVALID_CHANNEL_ID
        self.created.discard(cid)
        return [command_text.build("notifychanneldeleted", [("cid", cid)] + self._invoker())], None
