// What a connection's server offers and allows: its optional features, its transfer quotas and totals, a
// client's channel and the server's protocol version. Read from the library each time; nothing is cached.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace com::velmora::client::ui::clientlib {

// Optional features a server lists in "virtualserver_capability_extensions".
enum class ServerCapability : int32_t {
  HttpFileTransfer = 0,  // "HTTPFT"
  ObjectStore = 1,       // "s3"
  Chat = 2,              // "MATRIXCHAT"
  FileTime = 3,          // "FILETIME"
};

// True when the capability text contains the feature's name anywhere (case-sensitive); false for a number above
// 3 or an unreadable text.
bool serverHasCapability(uint64_t connectionId, int32_t capability);
inline bool serverHasCapability(uint64_t connectionId, ServerCapability capability) {
  return serverHasCapability(connectionId, static_cast<int32_t>(capability));
}

// Where a connection's files (icons, avatars) are kept: the HTTPS file service where the server offers it, else
// its object store, else the voice server's own file transfers.
enum class FileStorage { HttpsFiles, ObjectStore, VoiceServer };
FileStorage fileStorageOf(uint64_t connectionId);

// Quotas in bytes (the server's mebibytes converted; all bits set for no limit) and, on servers without HTTPS
// file transfers, the month's transferred totals of the server and (client id not 0) the client. Servers with
// them give storage quotas instead, of the channel too when a channel id is given. Empty when a read fails.
std::unordered_map<std::string, uint64_t> buildQuotas(uint64_t connectionId, uint64_t channelId, uint16_t clientId);

// Mebibytes to bytes, 64 bits wide: all bits set from FFFFFFFF00001000 on (a negative 32-bit count).
uint64_t mebibytesToBytes(uint64_t mebibytes);

// The channel of a client (of the own client for 0); 0 when it cannot be read.
uint64_t getChannelOfClient(uint64_t connectionId, uint16_t clientId);

// The protocol version the server announced; 0 when the library refuses or reports a negative one.
int32_t getServerProtocolVersion(uint64_t connectionId);

}  // namespace com::velmora::client::ui::clientlib
