// A fresh voice-server identity for the account's default identity, and the identity item that carries it.
#pragma once

#include <string>

#include "sync/sync_items.h"

namespace com::velmora::client::ui {

// New identity data from the client library; empty (the library's code logged) when it made none.
std::string create_identity_string();

// The default identity of the synchronised store: remote, named "Default", marked default, with no version,
// parent, sort order or phonetic nickname. Nothing is validated.
sync::Identity make_default_identity(const std::string& identity_data, const std::string& uuid,
                                     const std::string& nickname);

}  // namespace com::velmora::client::ui
