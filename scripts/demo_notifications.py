"""The person's desktop notifications for the demo's programs, which run on a session bus of their own (so that
their secrets go to the demo's keyring, never to the person's): owns org.freedesktop.Notifications on the
demo's bus, passes each call to the notification service of the person's bus and answers with its reply (or its
error), and passes that service's signals about the notifications made here back.

  demo_notifications.py <the person's bus address>

The demo's bus is the session bus of the environment. Once the name is owned it prints "ready"; it runs until it
is ended (TERM or INT) or either bus goes.
"""

import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = NAME
# The desktop notification service's D-Bus interface, as notification daemons serve it.
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
# Each call waits this long for the person's service (milliseconds), as a client's own call would.
CALL_TIMEOUT_MS = 25000
# The notifications made here whose signals go back, at most this many (the oldest are forgotten first).
KEPT_IDS = 1024


class Relay:
    def __init__(self, demo, person, loop):
        self.demo = demo
        self.person = person
        self.loop = loop
        self.ids = []   # the person's ids of the notifications made through here, oldest first
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self.interface = node.lookup_interface(INTERFACE)
        demo.register_object(PATH, self.interface, self.on_call, None, None)
        person.signal_subscribe(None, INTERFACE, None, PATH, None, Gio.DBusSignalFlags.NONE, self.on_signal)
        for bus in (demo, person):
            bus.connect("closed", lambda *_: loop.quit())

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        reply_type = "(" + "".join(a.signature for a in self.interface.lookup_method(method).out_args) + ")"

        def answered(person, result):
            try:
                reply = person.call_finish(result)
            except GLib.Error as error:
                name = Gio.DBusError.get_remote_error(error) or "org.freedesktop.DBus.Error.Failed"
                Gio.DBusError.strip_remote_error(error)
                invocation.return_dbus_error(name, error.message)
                return
            if method == "Notify":
                self.keep(reply.unpack()[0])
            invocation.return_value(reply)

        self.person.call(NAME, PATH, INTERFACE, method, parameters, GLib.VariantType.new(reply_type),
                         Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None, answered)

    def keep(self, notification_id):
        if notification_id in self.ids:
            return
        self.ids.append(notification_id)
        del self.ids[:-KEPT_IDS]

    def on_signal(self, connection, sender, path, interface, name, parameters):
        notification_id = parameters.unpack()[0]
        if notification_id not in self.ids:
            return   # another program's notification on the person's desktop
        if name == "NotificationClosed":
            self.ids.remove(notification_id)
        self.demo.emit_signal(None, PATH, INTERFACE, name, parameters)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    person = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    demo = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    Relay(demo, person, loop)

    def owned(*_):
        print("ready", flush=True)

    def lost(*_):
        sys.stderr.write("the demo's bus has another notification service\n")
        loop.quit()

    Gio.bus_own_name_on_connection(demo, NAME, Gio.BusNameOwnerFlags.NONE, owned, lost)
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
