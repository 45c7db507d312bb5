#!/usr/bin/python3
"""A desktop whose keyring cannot be used: the Secret Service's bus name is taken (so the bus starts no keyring
daemon of its own, with its prompt windows) and every call to it fails. Prints "ready" once it owns the name."""
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
name = dbus.service.BusName("org.freedesktop.secrets", dbus.SessionBus(), do_not_queue=True)
print("ready", flush=True)
GLib.MainLoop().run()
