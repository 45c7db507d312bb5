// The desktop's session bus, found once for the whole process and the processes it starts: without
// DBUS_SESSION_BUS_ADDRESS, each D-Bus library (GDBus, libdbus) in each process would run dbus-launch to find
// or start a bus of its own, several times on the start-up path.
#pragma once

namespace com::velmora::client::ui {

// With no DBUS_SESSION_BUS_ADDRESS and a display: asks GDBus once for the session bus's address (starting
// one the way the desktop does when none runs) and puts it in the environment. Call it at the start of the
// process, before other threads. Does nothing when the address is set, or none can be found.
void SettleSessionBusAddress();

}  // namespace com::velmora::client::ui
