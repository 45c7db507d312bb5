#!/usr/bin/python3
"""A Secret Service whose one item is locked and whose unlock prompt never completes unless it is dismissed (a
keyring waiting for the user): a client that asks for the item waits on the prompt until it gives up itself.
Each call is logged to standard output."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
PROMPT = "org.freedesktop.Secret.Prompt"
ITEM = "/org/freedesktop/secrets/collection/login/1"


def log(text):
    print(text, flush=True)


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        log("Prompt")   # and never Completed

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        log("Dismiss")   # a dismissed prompt completes, as a keyring's does
        self.Completed(True, dbus.Array([], signature="o", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        log("OpenSession " + algorithm)
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath("/org/freedesktop/secrets/session/1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        log("SearchItems")
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(ITEM)], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        log("Unlock")
        return dbus.Array([], signature="o"), dbus.ObjectPath("/org/freedesktop/secrets/prompt/1")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        log("GetSecrets")
        return dbus.Dictionary({}, signature="o(oayays)")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.secrets", bus)
    service = Service(bus, "/org/freedesktop/secrets")
    prompt = Prompt(bus, "/org/freedesktop/secrets/prompt/1")
    log("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
