#!/usr/bin/python3
"""A Secret Service in memory whose reads the person at the desktop may refuse: while they are refused (the switch
RefuseReads on its own interface), every item shows as locked and each unlock prompt completes dismissed, as a
keyring's does when its prompt is dismissed, so a lookup answers no secret and no error; a search still lists the
items, and a store goes through (a keyring that asks before it hands a secret out, not before it takes one in).
Two more switches: GrantUnlock, the person unlocks at the prompt (everything is unlocked from then on); and
HideWhileLocked, a store that keeps its whole database encrypted while locked: its search matches nothing then,
its collection shows as locked, and a store into it is refused as locked until it is unlocked.
One collection, the default one. Each call is logged to standard output; prints "ready" once it owns the name."""
import itertools
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "com.velmora.test.SecretService"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"
SESSION = ROOT + "/session/1"
NO_PROMPT = dbus.ObjectPath("/")

refused = False
granted = False
hidden = False
items = {}  # path -> Item
numbers = itertools.count(1)
prompts = itertools.count(1)


def log(text):
    print(text, flush=True)


def attributes_text(attributes):
    return " ".join("%s=%s" % (k, attributes[k]) for k in sorted(attributes))


def secret_of(session, value):
    return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(value), "text/plain"),
                       signature="oayays")


class Item(dbus.service.Object):
    def __init__(self, bus, path, label, attributes, value):
        super().__init__(bus, path)
        self.path = path
        self.label = label
        self.attributes = dict(attributes)
        self.value = value

    def properties(self):
        return dbus.Dictionary({
            "Locked": dbus.Boolean(refused),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }, signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface in (ITEM, "") else dbus.Dictionary({}, signature="sv")

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        log("GetSecret")
        if refused:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        return secret_of(session, self.value)


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, objects):
        super().__init__(bus, path)
        self.objects = objects

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        global refused
        log("Prompt")
        # The person unlocks or dismisses it; the signal follows the method's reply.
        if granted:
            refused = False
            log("Unlocked")
            done = dbus.Array(self.objects, signature="o", variant_level=1)
            GLib.idle_add(lambda: self.Completed(False, done) and False)
        else:
            GLib.idle_add(lambda: self.Completed(True, dbus.Array([], signature="o", variant_level=1)) and False)

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        log("Dismiss")
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(dbus.service.Object):
    SUPPORTS_MULTIPLE_OBJECT_PATHS = True

    def __init__(self, bus):
        super().__init__()
        self.bus = bus
        # Found by its own path and, as libsecret asks for the default collection, by its alias's.
        self.add_to_connection(bus, LOGIN)
        self.add_to_connection(bus, ALIAS)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({
            "Items": dbus.Array([dbus.ObjectPath(p) for p in items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(refused and hidden),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }, signature="sv")

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        value = bytes(secret[2])
        log("CreateItem " + attributes_text(attributes))
        if refused and hidden:
            raise dbus.exceptions.DBusException("locked", name="org.freedesktop.Secret.Error.IsLocked")
        if replace:
            for item in items.values():
                if item.attributes == attributes:
                    item.label, item.value = label, value
                    return dbus.ObjectPath(item.path), NO_PROMPT
        path = "%s/%d" % (LOGIN, next(numbers))
        items[path] = Item(self.bus, path, label, attributes, value)
        return dbus.ObjectPath(path), NO_PROMPT


class Service(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}, signature="sv")

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        log("OpenSession " + algorithm)
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(LOGIN if name == "default" else "/")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log("SearchItems " + attributes_text(attributes))
        found = [dbus.ObjectPath(p) for p, item in items.items()
                 if all(item.attributes.get(k) == v for k, v in attributes.items())]
        none = dbus.Array([], signature="o")
        if refused and hidden:
            return none, none
        return (none, dbus.Array(found, signature="o")) if refused else (dbus.Array(found, signature="o"), none)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock")
        if not refused:
            return dbus.Array(objects, signature="o"), NO_PROMPT
        path = "%s/prompt/%d" % (ROOT, next(prompts))
        Prompt(self.bus, path, [dbus.ObjectPath(o) for o in objects])
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, session):
        log("GetSecrets")
        out = {}
        if not refused:
            for p in paths:
                if p in items:
                    out[dbus.ObjectPath(p)] = secret_of(session, items[p].value)
        return dbus.Dictionary(out, signature="o(oayays)")

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def RefuseReads(self, refuse):
        global refused
        refused = bool(refuse)
        log("RefuseReads " + str(refused))

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def GrantUnlock(self, grant):
        global granted
        granted = bool(grant)
        log("GrantUnlock " + str(granted))

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def HideWhileLocked(self, hide):
        global hidden
        hidden = bool(hide)
        log("HideWhileLocked " + str(hidden))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    service = Service(bus)
    collection = Collection(bus)
    log("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
