"""The administration side of the test voice server (config "admin"), answering from its own state once the
handshake is done. Here: channel creation and deletion, and client moves with channel passwords. A "channelcreate"
gets the next channel id (from "first_channel_id", default 40) in "notifychannelcreated" with the own client as
its invoker, then "ok"; a "channeldelete" of a channel made here "notifychanneldeleted", then "ok", of another
channel error 768 ("invalid channel id"). A "clientmove" is answered with "notifyclientmoved"
for each moved client and "ok"; into a channel that has a password only when its "cpw" equals the channel's
password text as the client sends it, else with error 781 ("invalid channel password") and no move. A client sends its own id as 0: the notification names it by
"own_client_id" (default: the id initserver gives, 2). "plain_channel_passwords" names passwords as a person
types them; the client sends those as the Base64 of their SHA-1, which is what they are kept as. The control
line "admin" replaces the settings given with it.

It also keeps the channels and who is in them as the server announced them (the channel list and the clients
entering, moving and leaving that it sends after initserver) and answers from that as a server does: a move into
the channel the client is in already is error 770 ("already member of channel"), a move into a channel whose
"channel_maxclients" are reached (without "channel_flag_maxclients_unlimited") error 777 ("channel maxclient
reached"); a connection that asks for a default channel ("client_default_channel", "/<id>" or a path of channel
names, each escaped on its own; a channel with a password also needs "client_default_channel_password") enters
there when it may, else the channel the script names. The own client's texts come back as a server relays them ("sendtextmessage" as
"notifytextmessage" with the own client as invoker), and its own variables ("clientupdate" of away, its message,
the mutes and the nickname) as "notifyclientupdated". A "clientpoke" reaches the client it names.

Shared by several clients (share(), which the server calls when its clients see each other), the side knows each
connected client by its own id: what one does (a move, a text, its variables, a channel made or deleted) is
answered to it as above and reaches the others as the server tells them: a move, a server text, variables and
channels every other client, a channel text the clients in the sender's channel, a private text its target. The
channels and the scripted clients are learnt from the first connection's texts and kept; each client enters, moves
and leaves in that one tree."""

import base64
import hashlib
import re

from . import command_text

INVALID_CHANNEL_PASSWORD = {"id": 781, "msg": "invalid channel password"}
INVALID_CHANNEL_ID = {"id": 768, "msg": "invalid channel id"}
ALREADY_IN_CHANNEL = {"id": 770, "msg": "already member of channel"}
CHANNEL_FULL = {"id": 777, "msg": "channel maxclient reached"}
INVALID_CLIENT_ID = {"id": 512, "msg": "invalid clientID"}

# The own variables a "clientupdate" sets that the server confirms to everyone, the client itself included.
CONFIRMED_VARIABLES = ("client_away", "client_away_message", "client_input_muted", "client_output_muted",
                       "client_input_hardware", "client_output_hardware", "client_nickname")


class Admin_Side:
    KNOWN = ("channel_passwords", "plain_channel_passwords", "own_client_id", "first_channel_id")

    def __init__(self, settings):
        self.channel_passwords = {}
        self.own_client_id = "2"
        self.next_channel_id = 40
        self.created = set()
        self.learnt = False  # whether a connection's scripted texts told the channels and clients
        self.channels = {}   # channel id -> {"parent", "name", "limit" (None: unlimited)}
        self.members = {}    # client id -> channel id
        self.own = {"nickname": "", "uid": ""}
        self.deliver = None  # (client id, text) -> None once shared: the notifications for the other clients
        self.people = {}     # client id -> {"nickname", "uid"}: the connected clients of a shared side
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

    def share(self, deliver):
        """From now on the side serves several clients, each by its own id, and sends what the others see of one
        through `deliver(client id, text)`."""
        self.deliver = deliver

    def handle(self, text, sender=None):
        """(texts to send, error answer or None) for a command of this side from the client `sender` (its id; None:
        the one own client); None for any other command."""
        me = str(sender) if self.deliver is not None and sender is not None else self.own_client_id
        word, groups = command_text.parse(text)
        if word == "clientdisconnect":
            self.client_left(me)
            return None
        if word == "clientpoke":
            return self._poke(groups[0] if groups else {}, me)
        answer = self._answer(word, groups, me)
        if answer is not None and self.deliver is not None:
            self._tell_others(me, answer[0])
        return answer

    def _answer(self, word, groups, me):
        if word == "channelcreate":
            return self._create(groups[0] if groups else {}, me)
        if word == "channeldelete":
            return self._delete(groups[0] if groups else {}, me)
        if word == "sendtextmessage" and groups:
            return self._text(groups[0], me)
        if word == "clientupdate" and groups:
            return self._update(groups[0], me)
        if word != "clientmove" or not groups:
            return None
        channel = groups[0].get("cid")
        moved = [me if g.get("clid") == "0" else g.get("clid") for g in groups if g.get("clid")]
        if self.learnt and any(self.members.get(c) == channel for c in moved):
            return [], ALREADY_IN_CHANNEL
        if channel in self.channel_passwords and (groups[0].get("cpw") or "") != self.channel_passwords[channel]:
            return [], INVALID_CHANNEL_PASSWORD
        if self.learnt and self._full(channel, len(moved)):
            return [], CHANNEL_FULL
        if self.learnt:
            for each in moved:
                self.members[each] = channel
        return [command_text.build("notifyclientmoved", [("ctid", channel), ("reasonid", "0"), ("clid", c)])
                for c in moved], None

    # --- the channels and their clients, as the server announced them ---

    def place(self, params, texts, client_id=None):
        """The texts a new connection gets after initserver, with its own client entering the default channel it
        asked for (clientinit's `params`) when it may; the channels and the clients in them are learnt from them.
        On a shared side `client_id` names the new client: the tree learnt first is kept, the client joins it,
        and the others see it go into that channel when it is not the one they saw it enter."""
        me = str(client_id) if self.deliver is not None and client_id is not None else self.own_client_id
        shared = self.deliver is not None
        if not (shared and self.learnt):
            self.channels, self.members = {}, {k: v for k, v in self.members.items() if k in self.people}
            self.learnt = True
        self.own = {"nickname": params.get("client_nickname") or "", "uid": ""}
        self._learn(texts, me)
        if shared:
            self.people[me] = self.own
        entered = self.members.get(me)
        wanted = self._default_channel(params)
        if wanted is None or entered in (None, wanted):
            return texts
        out = []
        for text in texts:
            word, groups = command_text.parse(text)
            if word == "notifycliententerview" and groups and groups[0].get("clid") == me:
                text = text.replace("ctid=%s " % entered, "ctid=%s " % wanted, 1)
            out.append(text)
        self.members[me] = wanted
        if shared:
            self._tell_others(me, [command_text.build("notifyclientmoved", [("ctid", wanted), ("reasonid", "0"),
                                                                             ("clid", me)])])
        return out

    def channel_of(self, client_id):
        """The channel a client is in as this side knows it, or None."""
        return self.members.get(str(client_id))

    def client_left(self, client_id):
        """A client of a shared side that disconnected or connected again: no longer in the tree."""
        client_id = str(client_id)
        if self.people.pop(client_id, None) is not None:
            self.members.pop(client_id, None)

    def _tell_others(self, me, texts):
        """What the other connected clients see of the notifications `texts` answered to `me`."""
        for text in texts:
            word, groups = command_text.parse(text)
            group = groups[0] if groups else {}
            audience = [c for c in self.people if c != me]
            if word == "notifytextmessage" and group.get("targetmode") == "1":
                audience = [c for c in audience if c == group.get("target")]
            elif word == "notifytextmessage" and group.get("targetmode") == "2":
                audience = [c for c in audience if self.members.get(c) == self.members.get(me)]
            for each in audience:
                self.deliver(each, text)

    def _learn(self, texts, me):
        for text in texts:
            word, groups = command_text.parse(text)
            for group in groups:
                if word in ("channellist", "notifychannelcreated") and group.get("cid"):
                    unlimited = group.get("channel_flag_maxclients_unlimited", "1") != "0"
                    limit = group.get("channel_maxclients") or ""
                    self.channels[group["cid"]] = {
                        "parent": group.get("cpid") or "0", "name": group.get("channel_name") or "",
                        "limit": int(limit) if not unlimited and limit.isdigit() else None}
                elif word in ("notifycliententerview", "notifyclientmoved") and group.get("clid") and group.get("ctid"):
                    self.members[group["clid"]] = group["ctid"]
                    if group["clid"] == me and group.get("client_unique_identifier"):
                        self.own["uid"] = group["client_unique_identifier"]
                elif word == "notifyclientleftview" and group.get("clid"):
                    self.members.pop(group["clid"], None)

    def _full(self, channel, coming):
        known = self.channels.get(channel)
        if not known or known["limit"] is None:
            return False
        inside = sum(1 for c in self.members.values() if c == channel)
        return inside + coming > known["limit"]

    def _default_channel(self, params):
        """The id of the channel the connection asked to enter, when it exists and may be entered; else None."""
        asked = params.get("client_default_channel") or ""
        if asked.startswith("/") and asked[1:].isdigit():
            channel = asked[1:]
        else:
            # A path of names, each escaped on its own (a "/" inside a name stays escaped).
            channel, parent = None, "0"
            for name in [command_text.unescape(n) for n in re.split(r"(?<!\\)/", asked) if n]:
                channel = next((cid for cid, c in self.channels.items() if c["parent"] == parent and c["name"] == name),
                               None)
                if channel is None:
                    return None
                parent = channel
        if channel not in self.channels or self._full(channel, 1):
            return None
        if channel in self.channel_passwords and \
                (params.get("client_default_channel_password") or "") != self.channel_passwords[channel]:
            return None
        return channel

    # --- what the own client says and sets ---

    def _own(self, me):
        return self.people.get(me, self.own)

    def _text(self, params, me):
        mode = params.get("targetmode") or "2"
        fields = [("targetmode", mode), ("msg", params.get("msg") or "")]
        if mode == "1":
            fields.append(("target", params.get("target") or "0"))
        invoker = [("invokerid", me), ("invokername", self._own(me)["nickname"]), ("invokeruid", self._own(me)["uid"])]
        return [command_text.build("notifytextmessage", fields + invoker)], None

    def _poke(self, params, me):
        """A poke reaches the connected client it names as "notifyclientpoke" from the own client; one the server
        announced but that is not connected (a scripted client) takes it as well; any other client id is error 512."""
        target = str(params.get("clid") or "")
        if self.deliver is not None and target in self.people:
            self.deliver(target, command_text.build("notifyclientpoke", self._invoker(me) + [("msg", params.get("msg") or "")]))
            return [], None
        if target in self.members:
            return [], None
        return [], INVALID_CLIENT_ID

    def _update(self, params, me):
        changed = [(k, params[k]) for k in CONFIRMED_VARIABLES if k in params]
        if not changed:
            return None
        if "client_nickname" in params:
            self._own(me)["nickname"] = params["client_nickname"] or ""
        return [command_text.build("notifyclientupdated", [("clid", me)] + changed)], None

    def _invoker(self, me):
        if me in self.people:
            return [("invokerid", me), ("invokername", self.people[me]["nickname"]),
                    ("invokeruid", self.people[me]["uid"])]
        return [("invokerid", me), ("invokername", "tester"), ("invokeruid", "me=")]

    def _create(self, params, me):
        cid = str(self.next_channel_id)
        self.next_channel_id += 1
        self.created.add(cid)
        notification = [("cid", cid), ("cpid", params.get("cpid") or "0"),
                        ("channel_name", params.get("channel_name") or "")] + self._invoker(me)
        return [command_text.build("notifychannelcreated", notification)], None

    def _delete(self, params, me):
        cid = params.get("cid")
        if cid not in self.created:
            return [], INVALID_CHANNEL_ID
        self.created.discard(cid)
        return [command_text.build("notifychanneldeleted", [("cid", cid)] + self._invoker(me))], None
