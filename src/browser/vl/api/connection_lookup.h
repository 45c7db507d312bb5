// A domain's look-up of a connection's record: runs the work on the record under the connection table's shared
// lock, or logs why there was none ("<operation>: Didn't find connection for id <id>" for no entry,
// "<operation>: Target object for connection id <id> is invalid" for an entry without a record).
#pragma once

#include <cstdint>
#include <utility>

#include <spdlog/logger.h>

#include "api/api_log.h"
#include "binding/safe_connection_store.h"
#include "cef/ref_counted.h"
#include "voice_bridge/connection.h"
#include "voice_bridge/filetransfer_manager.h"

namespace com::velmora::client::ui {

using ConnectionTable = Safe_Connection_Store<Connection>;

// Logs the line for a look-up that found no record; nothing for one that did.
void logConnectionLookup(const char* operation, uint64_t connectionId, ConnectionTable::Lookup found);

// Calls work(record) when the connection has a record; answers whether it had one (and logs when not).
template <class Work>
bool withConnection(const ConnectionTable& table, const char* operation, uint64_t connectionId, Work&& work) {
  const auto found = table.withRecord(connectionId, std::forward<Work>(work));
  logConnectionLookup(operation, connectionId, found);
  return found == ConnectionTable::Lookup::Found;
}

// The connection's file-transfer manager with a reference of its own, to be used after the table's lock is
// released (the manager may call back into the table); null (logged as above) without a record.
com::velmora::cef::Ref_Ptr<FiletransferManager> transferManagerOf(const ConnectionTable& table, const char* operation,
                                                                 uint64_t connectionId);

}  // namespace com::velmora::client::ui
