"""The homebase side of the test voice server (config "homebase"), answering from its own list of the members that
made this server their chat homebase, once the handshake is done:

- "homebaseset cldbid=N" adds the member (0: the own client, "own_database_id", default 7) with the time it was
  set and answers "set_answer" (default 0; 3 is the "ok, no update" a server gives for a member already set);
- "homebaseisset cldbid=N" answers 0 for a member, else 1281 ("database empty result set");
- "homebasedel cldbid=N" removes the member and answers 0 (1281 when it was none);
- "homebaselist" answers "notifyhomebaselist" with one group "cldbid since" per member (the request's return code
  in the first), then 0;
- "requestchat type=private clid=N" answers 0; any other type 1538 ("invalid parameter");
- "chatlogintoken" answers "notifychatlogintoken token=..." when "token" is given.

"members" ({cldbid: since}) names members from the start. The control line "homebase" replaces the settings given
with it and answers the members."""

import time

from . import command_text

DATABASE_EMPTY_RESULT = {"id": 1281, "msg": "database empty result set"}
INVALID_PARAMETER = {"id": 1538, "msg": "invalid parameter"}


def _answer(code):
    return None if int(code) == 0 else {"id": int(code), "msg": "ok, no update" if int(code) == 3 else "error"}


class Homebase_Side:
    KNOWN = ("own_database_id", "set_answer", "members", "token")
    WORDS = ("homebaseset", "homebaseisset", "homebasedel", "homebaselist", "requestchat", "chatlogintoken")

    def __init__(self, settings, clock=time.time):
        self.clock = clock
        self.own_database_id = "7"
        self.set_answer = 0
        self.members = {}
        self.token = None
        self.set(settings)

    def set(self, settings):
        settings = dict(settings or {})
        unknown = set(settings) - set(self.KNOWN) - {"cmd", "tag"}
        if unknown:
            raise ValueError("unknown homebase settings: %s" % ", ".join(sorted(unknown)))
        if "own_database_id" in settings:
            self.own_database_id = str(int(settings["own_database_id"]))
        if "set_answer" in settings:
            self.set_answer = int(settings["set_answer"])
        if "members" in settings:
            self.members = {str(int(k)): int(v) for k, v in dict(settings["members"]).items()}
        if "token" in settings:
            self.token = settings["token"]

    def status(self):
        return {"members": dict(self.members)}

    def handle(self, text):
        """(texts to send, error answer or None) for a command of this side; None for any other command."""
        word, groups = command_text.parse(text)
        if word not in self.WORDS:
            return None
        params = groups[0] if groups else {}
        if word == "chatlogintoken":
            if self.token is None:
                return None
            return [command_text.build("notifychatlogintoken", [("token", self.token)])], None
        if word == "requestchat":
            return [], (None if params.get("type") == "private" else INVALID_PARAMETER)
        if word == "homebaselist":
            return_code = command_text.last_value(text, "return_code") or ""
            rows = [[("cldbid", member), ("since", str(since))] for member, since in sorted(self.members.items())]
            if rows:
                rows[0].append(("return_code", return_code))
                return [command_text.build_groups("notifyhomebaselist", rows)], None
            return [command_text.build("notifyhomebaselist", [("return_code", return_code)])], None
        member = params.get("cldbid") or "0"
        if member == "0":
            member = self.own_database_id
        if word == "homebaseset":
            if self.set_answer in (0, 3):
                self.members.setdefault(member, int(self.clock()))
            return [], _answer(self.set_answer)
        if word == "homebaseisset":
            return [], (None if member in self.members else DATABASE_EMPTY_RESULT)
        return [], (None if self.members.pop(member, None) is not None else DATABASE_EMPTY_RESULT)
