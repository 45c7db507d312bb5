/*
 * Fills in a missing or empty session bus address; GDBus hands over the string and any error, so
 * both are freed here, and a failed lookup leaves the environment unchanged.
 */
#include "shell/session_bus.h"

#include <gio/gio.h>

#include <cstdlib>

namespace com::velmora::client::ui {

void SettleSessionBusAddress() {
  const char* known = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((known && *known) || !std::getenv("DISPLAY")) return;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address && *address) setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  g_free(address);
  if (error) g_error_free(error);
}

}  // namespace com::velmora::client::ui
