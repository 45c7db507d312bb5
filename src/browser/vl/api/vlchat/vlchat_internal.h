// What the chat domain's files share among themselves: the process's active chat domain that the library's
// callbacks reach, the chat log, and the three callback tables handed to the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <shared_mutex>

#include <spdlog/logger.h>

#include "vlchat/vlchat_types.h"

namespace com::velmora::client::ui {

class VLBindingBrowserVLChat;

namespace vlchat_domain {

// The active chat domain: set once its library is usable, cleared first thing at its shutdown (which waits
// for the steps running under the shared lock). Library callbacks run short steps under it and call the
// account side or wait only after leaving it.
std::shared_mutex& activeLock();
VLBindingBrowserVLChat*& activeDomain();
template <class F>
bool withActive(F&& step) {
  std::shared_lock<std::shared_mutex> lock(activeLock());
  if (!activeDomain()) return false;
  step(*activeDomain());
  return true;
}

// The chat log "vlchat.log" in `logs` (5,242,880 bytes a file, five rotated files kept), made once per
// process; later calls return it unchanged. Null when the file cannot be made.
std::shared_ptr<spdlog::logger> createChatLogger(const std::filesystem::path& logs);
// The chat log, or null before it was made.
std::shared_ptr<spdlog::logger> chatLogger();
// For tests: the next domain makes the chat log anew (in its own logs folder).
void resetChatLoggerForTesting();
// The library's log function.
void onLibraryLog(int32_t level, const char* text);
// The domain's clock (the tests' clock when they set one): token waits are measured on it.
std::chrono::steady_clock::time_point domainNow();

// The service tables: they live for the process (the library keeps them) and answer their neutral values
// while no domain is active.
const vlchat_contact_callbacks* contactCallbacks();
const vlchat_account_callbacks* accountCallbacks();
// The library's answer to a failed export, which exports get also while no domain is active (a null does not
// replace one remembered before).
void rememberUploadFailed(vlchat_groupSessionUploadFailed_fn answer);
// A connection's save-data name: the MD5 digest of the server identifier, "_" and the specifier (that part
// only when there is a specifier), as 32 lower-case hexadecimal digits.
std::string databaseName(const std::string& serverIdentifier, const std::string& specifier);

// A connection's event table (the record owns it).
std::unique_ptr<vlchat_connection_callbacks> makeConnectionCallbacks();

}  // namespace vlchat_domain
}  // namespace com::velmora::client::ui
