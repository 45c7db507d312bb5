/*
 * Logs failed connection look-ups with a line that depends on the kind of failure, and hands out a
 * counted reference to a connection's transfer manager, fetched inside a look-up.
 */
#include "api/connection_lookup.h"

namespace com::velmora::client::ui {

void logConnectionLookup(const char* operation, uint64_t connectionId, ConnectionTable::Lookup found) {
  if (found == ConnectionTable::Lookup::Found) return;
  const auto log = apiLogger();
  if (!log) return;
  if (found == ConnectionTable::Lookup::Empty) {
    log->error("{}: Target object for connection id {} is invalid", operation, connectionId);
  } else {
    log->error("{}: Didn't find connection for id {}", operation, connectionId);
  }
}

com::velmora::cef::Ref_Ptr<FiletransferManager> transferManagerOf(const ConnectionTable& table, const char* operation,
                                                                 uint64_t connectionId) {
  com::velmora::cef::Ref_Ptr<FiletransferManager> manager;
  withConnection(table, operation, connectionId, [&](Connection& connection) {
    // The reference is taken while the look-up still holds the table's lock. Taken after the
    // release, the connection could already be gone, and its manager with it.
    manager = com::velmora::cef::Ref_Ptr<FiletransferManager>(&connection.getFiletransferManager());
  });
  return manager;
}

}  // namespace com::velmora::client::ui
