// The Windows body of the URL-protocol registration, over the current user's registry.
#pragma once

#include <windows.h>

#include <string>

namespace com::velmora::client::ui {

// Registers the client for its links unless its capabilities key exists (once, early in start-up).
void is_url_protocol_registered();
// Writes the registration for the running program; see RegisterUrlProtocols.
bool register_url_protocols();
// The text value `name` of `subkey` below `root` without its terminating null; empty when absent or no text.
std::wstring read_registry_string(HKEY root, const std::wstring& subkey, const std::wstring& name);

}  // namespace com::velmora::client::ui
